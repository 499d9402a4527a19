// Fuzz target: the picture metadata reply made from a capture file's last 1024 bytes (any file on
// the data disk) and the EXIF text; the reply stays within its buffer, terminated, with the
// length it reports.
#include "qvtdebug.h"
#include "qvtsignals.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DebugLevel = 0;
    // The first byte splits the input: that many bytes of EXIF text, the rest fills the block.
    const size_t exifLen = size > 0 ? data[0] % (size) : 0;
    const size_t rest = size > 0 ? size - 1 : 0;
    const size_t textLen = exifLen < rest ? exifLen : rest;
    std::string exif(reinterpret_cast<const char*>(data) + (size > 0 ? 1 : 0), textLen);
    char block[1024] = {};
    const size_t blockLen = rest - textLen < sizeof block ? rest - textLen : sizeof block;
    std::memcpy(block, data + 1 + textLen, blockLen);
    for (size_t room : {(size_t)1, (size_t)64, (size_t)METADATA_REPLY_SIZE}) {
        std::string reply(room + 1, '\x7f');
        size_t n = FormatMetadataReply(&reply[0], room, exif.c_str(), block);
        if (n >= room || reply[n] != '\0' || strlen(reply.c_str()) != n || reply[room] != '\x7f')
            std::abort();
    }
    return 0;
}
