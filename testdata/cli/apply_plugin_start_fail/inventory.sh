#!/bin/sh
echo "inventory: no credentials" >&2
exit 3
