/*
 * Builds the four members of the base64 library from two factories. Each closure captures the
 * member name, for messages, and the encoding, standard or URL-safe. Both kinds check their
 * arguments with library::OneString, then read the first argument's string bytes and put a new
 * string on the evaluator's heap.
 */
#include "imports/base64/base64.h"

#include <string>
#include <string_view>

#include "imports/library/library.h"
#include "lang/object/heap.h"
#include "util/base64.h"

namespace ruleward::imports::base64 {
namespace {

using library::Args;
using object::Handler;
using object::HostValue;
using object::Object;

object::ExternalFunction encoder(std::string_view member, util::Base64Encoding enc) {
  return [member, enc](Args args, Handler& h) -> util::Result<HostValue> {
    RW_RETURN_IF_ERROR(library::OneString(member, "", args));
    return object::HostValue(
        Object(h.Heap().NewString(util::Base64Encode(args[0].StringValue(), enc))));
  };
}

object::ExternalFunction decoder(std::string_view member, util::Base64Encoding enc) {
  return [member, enc](Args args, Handler& h) -> util::Result<HostValue> {
    RW_RETURN_IF_ERROR(library::OneString(member, "", args));
    util::Result<std::string> bytes = util::Base64Decode(args[0].StringValue(), enc);
    // A decoding failure is not passed on as an error; the member returns undefined, so policies
    // can test the result.
    if (!bytes.has_value()) return object::HostValue(Object(h.Heap().NewUndefined()));
    return object::HostValue(Object(h.Heap().NewString(*bytes)));
  };
}

}  // namespace

Library::Members Members() {
  return library::Members({
      {"encode", encoder("encode", util::Base64Std)},
      {"decode", decoder("decode", util::Base64Std)},
      {"urlencode", encoder("urlencode", util::Base64Url)},
      {"urldecode", decoder("urldecode", util::Base64Url)},
  });
}

}  // namespace ruleward::imports::base64
