"""A plugin program written against the plugin protocol schema alone, with Python's gRPC.

It answers the same keys as test_plugin.cc, so both pass the same host tests. Its stubs are
generated from plugin.proto, health.proto and controller.proto at build time; the directory
holding them (and ruleward_handshake.py, the handshake constants) is on PYTHONPATH.
"""

import os
import select
import sys
import tempfile
import threading
from concurrent import futures

import grpc

import controller_pb2
import controller_pb2_grpc
import health_pb2
import health_pb2_grpc
import plugin_pb2
import plugin_pb2_grpc
import ruleward_handshake as hs

V = plugin_pb2.Value


class Undefined:
    pass


class Null:
    pass


def to_value(v):
    out = V()
    if v is None or isinstance(v, Null):
        out.type = V.NULL
    elif isinstance(v, Undefined):
        out.type = V.UNDEFINED
    elif isinstance(v, bool):
        out.type = V.BOOL
        out.value_bool = v
    elif isinstance(v, int):
        out.type = V.INT
        out.value_int = v
    elif isinstance(v, float):
        out.type = V.FLOAT
        out.value_float = v
    elif isinstance(v, str):
        out.type = V.STRING
        out.value_string = v
    elif isinstance(v, list):
        out.type = V.LIST
        out.value_list.SetInParent()
        for e in v:
            out.value_list.elems.append(to_value(e))
    elif isinstance(v, dict):
        out.type = V.MAP
        out.value_map.SetInParent()
        for k, e in v.items():
            kv = out.value_map.elems.add()
            kv.key.CopyFrom(to_value(k))
            kv.value.CopyFrom(to_value(e))
    else:
        raise ValueError("cannot convert type %s to Ruleward value" % type(v).__name__)
    return out


def from_value(w):
    t = w.type
    if t == V.UNDEFINED:
        return Undefined()
    if t == V.NULL:
        return Null()
    if t == V.BOOL:
        return w.value_bool
    if t == V.INT:
        return w.value_int
    if t == V.FLOAT:
        return w.value_float
    if t == V.STRING:
        return w.value_string
    if t == V.LIST:
        return [from_value(e) for e in w.value_list.elems]
    if t == V.MAP:
        return {from_value(kv.key): from_value(kv.value) for kv in w.value_map.elems}
    raise ValueError("cannot convert to any: %s" % V.Type.Name(t))


class TestPlugin:
    def __init__(self):
        self.name = "world"

    def configure(self, config):
        if isinstance(config, dict):
            if "fail" in config:
                raise ValueError("configuration refused")
            if isinstance(config.get("name"), str):
                self.name = config["name"]

    def lookup(self, req, res):
        keys = req["keys"]
        if not keys:
            return Undefined()
        key, args = keys[0]
        if key == "greeting":
            return "hello, " + self.name
        if key == "numbers":
            return [1, 2, 3]
        if key == "null":
            return Null()
        if key == "nested":
            v = {"inner": {"value": 42}, "nothing": Null()}
            for k, _ in keys[1:]:
                if not isinstance(v, dict) or k not in v:
                    return Undefined()
                v = v[k]
            return v
        if key == "add" and args is not None:
            if not all(isinstance(a, int) and not isinstance(a, bool) for a in args):
                raise ValueError("add: arguments must be integers")
            return sum(args)
        if key == "echo" and args is not None:
            return list(args)
        if key == "counter":
            ctx = req["context"]
            count = 0
            if ctx is not None:
                c = ctx.get("count")
                count = c + 1 if isinstance(c, int) else 0
            state = {"count": count}
            if ctx is not None:
                res["context"] = state
            res["callable"] = True
            return state
        if key == "exec":
            return {"exec_id": req["exec_id"], "deadline": req["deadline"]}
        if key == "pid":
            return os.getpid()
        if key == "fail":
            raise ValueError("lookup failed")
        if key == "crash":
            os.abort()
        if key == "hang":
            threading.Event().wait()
        return Undefined()


class PluginService(plugin_pb2_grpc.PluginServicer):
    def __init__(self):
        self.lock = threading.Lock()
        self.last_id = 0
        self.instances = {}

    def Configure(self, request, context):
        try:
            config = from_value(request.config)
        except ValueError as e:
            context.abort(grpc.StatusCode.UNKNOWN, "error converting config: %s" % e)
        instance = TestPlugin()
        try:
            instance.configure(config)
        except ValueError as e:
            context.abort(grpc.StatusCode.UNKNOWN, str(e))
        with self.lock:
            self.last_id += 1
            self.instances[self.last_id] = instance
            return plugin_pb2.Configure.Response(instance_id=self.last_id)

    def Get(self, request, context):
        groups = {}
        for r in request.requests:
            keys = []
            for k in r.keys:
                args = None
                if k.call:
                    args = []
                    for i, a in enumerate(k.args):
                        try:
                            args.append(from_value(a))
                        except ValueError as e:
                            context.abort(grpc.StatusCode.UNKNOWN,
                                          "error converting arg %d: %s" % (i, e))
                keys.append((k.key, args))
            ctx = None
            if len(r.context) > 0:
                ctx = {k: from_value(v) for k, v in r.context.items()}
            # The deadline's bit pattern is read back as a signed count of seconds.
            deadline = r.exec_deadline - (1 << 64) if r.exec_deadline >= 1 << 63 else r.exec_deadline
            groups.setdefault(r.instance_id, []).append({
                "keys": keys, "context": ctx, "exec_id": r.exec_id, "deadline": deadline,
                "key_id": r.key_id})
        out = plugin_pb2.Get.MultiResponse()
        for iid, reqs in groups.items():
            with self.lock:
                instance = self.instances.get(iid)
            if instance is None:
                context.abort(grpc.StatusCode.UNKNOWN, "unknown instance ID given: %d" % iid)
            for req in reqs:
                res = {"context": None, "callable": False}
                try:
                    value = instance.lookup(req, res)
                except ValueError as e:
                    context.abort(grpc.StatusCode.UNKNOWN, str(e))
                resp = out.responses.add()
                resp.instance_id = iid
                resp.key_id = req["key_id"]
                resp.keys.extend(k for k, _ in req["keys"])
                resp.value.CopyFrom(to_value(value))
                if res["context"] is not None:
                    for k, v in res["context"].items():
                        resp.context[k].CopyFrom(to_value(v))
                resp.callable = res["callable"]
        return out

    def Close(self, request, context):
        with self.lock:
            self.instances.pop(request.instance_id, None)
        return plugin_pb2.Empty()


class HealthService(health_pb2_grpc.HealthServicer):
    def Check(self, request, context):
        if request.service in ("", hs.HEALTH_SERVICE_NAME):
            return health_pb2.HealthCheckResponse(
                status=health_pb2.HealthCheckResponse.SERVING)
        context.abort(grpc.StatusCode.NOT_FOUND, "unknown service")


class Controller(controller_pb2_grpc.GRPCControllerServicer):
    def __init__(self, done):
        self.done = done

    def Shutdown(self, request, context):
        self.done.set()
        return controller_pb2.Empty()


def watch_host(done):
    # The host keeps reading our standard output while it runs; a pipe without reader means
    # it is gone.
    p = select.poll()
    p.register(sys.stdout.fileno(), 0)
    while True:
        for _, ev in p.poll():
            if ev & (select.POLLERR | select.POLLHUP | select.POLLNVAL):
                done.set()
                return


def main():
    if os.environ.get(hs.MAGIC_COOKIE_KEY) != hs.MAGIC_COOKIE_VALUE:
        sys.stderr.write("This program is a plugin of ruleward; it is not meant to be run "
                         "directly.\n")
        return 1
    versions = os.environ.get("PLUGIN_PROTOCOL_VERSIONS", "").split(",")
    if str(hs.PROTOCOL_VERSION) not in versions:
        sys.stderr.write("host offers no supported protocol version\n")
    tmp = tempfile.mkdtemp(prefix="plugin-")
    path = os.path.join(tmp, "plugin.sock")
    done = threading.Event()
    server = grpc.server(
        futures.ThreadPoolExecutor(max_workers=16),
        options=[("grpc.max_receive_message_length", hs.MAX_MESSAGE_SIZE),
                 ("grpc.max_send_message_length", hs.MAX_MESSAGE_SIZE)])
    plugin_pb2_grpc.add_PluginServicer_to_server(PluginService(), server)
    health_pb2_grpc.add_HealthServicer_to_server(HealthService(), server)
    controller_pb2_grpc.add_GRPCControllerServicer_to_server(Controller(done), server)
    server.add_insecure_port("unix:" + path)
    server.start()
    threading.Thread(target=watch_host, args=(done,), daemon=True).start()
    sys.stdout.write("%d|%d|unix|%s|grpc\n" % (hs.CORE_PROTOCOL_VERSION, hs.PROTOCOL_VERSION, path))
    sys.stdout.flush()
    done.wait()
    server.stop(0.5).wait()
    try:
        os.unlink(path)
        os.rmdir(tmp)
    except OSError:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
