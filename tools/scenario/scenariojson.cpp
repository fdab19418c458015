/*
 * Turns a Boost.JSON value into compact text by walking it recursively and appending to one shared
 * string. Strings and object keys go through Boost's serializer for quoting and escaping, while
 * doubles take a path of their own, so that 2.0 comes out as 2.
 */
#include "tools/scenario/scenariojson.h"

#include <boost/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

void WriteNumber(double v, std::string& out)
{
    // JSON has no notation for NaN or infinity, so both become null.
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    char buf[64];
    if (v == std::trunc(v) && std::fabs(v) < 1e15) {
        std::snprintf(buf, sizeof buf, "%.0f", v);
        // A negative zero prints as "-0" here and is written as plain 0.
        out += (std::string(buf) == "-0") ? "0" : buf;
        return;
    }
    // Stops at the fewest digits that read back as the same double: 0.1 passes at 15, while 0.1 +
    // 0.2 needs 17 and gives 0.30000000000000004.
    for (int precision = 15; precision <= 17; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*g", precision, v);
        if (std::strtod(buf, nullptr) == v)
            break;
    }
    out += buf;
}

void Write(const boost::json::value& value, std::string& out)
{
    switch (value.kind()) {
    case boost::json::kind::null: out += "null"; break;
    case boost::json::kind::bool_: out += value.get_bool() ? "true" : "false"; break;
    case boost::json::kind::int64: out += std::to_string(value.get_int64()); break;
    case boost::json::kind::uint64: out += std::to_string(value.get_uint64()); break;
    case boost::json::kind::double_: WriteNumber(value.get_double(), out); break;
    case boost::json::kind::string: out += boost::json::serialize(value); break;
    case boost::json::kind::array: {
        out += '[';
        bool first = true;
        for (const auto& item : value.get_array()) {
            if (!first)
                out += ',';
            first = false;
            Write(item, out);
        }
        out += ']';
        break;
    }
    case boost::json::kind::object: {
        out += '{';
        bool first = true;
        for (const auto& [key, item] : value.get_object()) {
            if (!first)
                out += ',';
            first = false;
            // The key is wrapped as a JSON string value so that the serializer escapes it too.
            out += boost::json::serialize(boost::json::value(boost::json::string(key)));
            out += ':';
            Write(item, out);
        }
        out += '}';
        break;
    }
    }
}

}  // namespace

std::string WriteJson(const boost::json::value& value)
{
    std::string out;
    Write(value, out);
    return out;
}
