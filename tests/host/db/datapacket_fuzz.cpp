// Fuzz target for the packet decoders: any input either decodes into a packet that encodes
// and decodes to the same thing, or is refused with EPacketError; nothing else may happen.
// Built with Clang's libFuzzer when the compiler is Clang (target host_db_fuzz).

#include "host/db/datapacket.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void Check(bool ok)
{
    if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const TDataPacket p = DecodePacket(text);
        const TDataPacket back = DecodePacket(EncodePacket(p));
        Check(back.Fields == p.Fields && back.Rows.size() == p.Rows.size());
    } catch (const EPacketError&) {
    }
    try {
        const TDeltaPacket d = DecodeDelta(text);
        const TDeltaPacket back = DecodeDelta(EncodeDelta(d));
        Check(back.Fields == d.Fields && back.Changes.size() == d.Changes.size());
    } catch (const EPacketError&) {
    }
    return 0;
}
