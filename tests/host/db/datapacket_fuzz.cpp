// Fuzz target for the packet decoders: any input either decodes into a packet that encodes
// and decodes to the same thing, or is refused with EPacketError; nothing else may happen.
// The one-pass reader of DecodePacket must agree with the document path (PacketFromJson).
// Built with Clang's libFuzzer when the compiler is Clang (target host_db_fuzz).

#include "host/db/datapacket.h"

#include <boost/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    bool viaDocument = false;
    TDataPacket fromDocument;
    try {
        boost::system::error_code ec;
        const boost::json::value v = boost::json::parse(boost::json::string_view(text.data(), text.size()), ec);
        if (!ec) {
            fromDocument = PacketFromJson(v);
            viaDocument = true;
        }
    } catch (const EPacketError&) {
    }
    try {
        const TDataPacket p = DecodePacket(text);
        Check(viaDocument && p.Fields == fromDocument.Fields && p.Rows == fromDocument.Rows);
        const TDataPacket back = DecodePacket(EncodePacket(p));
        Check(back.Fields == p.Fields && back.Rows == p.Rows);
    } catch (const EPacketError&) {
        Check(!viaDocument);
    }
    try {
        const TDeltaPacket d = DecodeDelta(text);
        const TDeltaPacket back = DecodeDelta(EncodeDelta(d));
        Check(back.Fields == d.Fields && back.Changes.size() == d.Changes.size());
    } catch (const EPacketError&) {
    }
    return 0;
}
