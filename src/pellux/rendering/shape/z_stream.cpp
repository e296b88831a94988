/*
 * Pulls exact amounts of decompressed data from a zlib-compressed file body. The constructor sets
 * up inflation of a stream with a zlib header, and the destructor frees it. read refills buffer_
 * only once zlib has consumed all earlier input, so read-ahead bytes stay there and the file's
 * position runs ahead of what has been inflated.
 */
#include "pellux/rendering/shape/z_stream.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace lumora {

ZStream::ZStream() {
    if (inflateInit2(&stream_, 15) != Z_OK) {
        throw std::runtime_error("Could not initialize ZLIB");
    }
}

ZStream::~ZStream() { inflateEnd(&stream_); }

void ZStream::read(std::istream& file, void* destination, std::size_t size) {
    auto* out = static_cast<Bytef*>(destination);
    while (size > 0) {
        if (stream_.avail_in == 0) {
            // The bytes left up to the end of the file (not of this mesh: the stream's end
            // marks where the body stops).
            const std::streamoff position = file.tellg();
            // Knowing what is left lets the read ask for no more than the file holds, so a short
            // final block does not fail the stream: 1000 bytes left reads 1000, and 100000 left
            // reads kBufferSize.
            file.seekg(0, std::ios::end);
            const std::streamoff end = file.tellg();
            file.seekg(position);
            if (position < 0 || end <= position || !file) {
                throw std::runtime_error("Read less data than expected");
            }
            const auto amount =
                static_cast<std::size_t>(std::min<std::streamoff>(end - position, kBufferSize));
            file.read(reinterpret_cast<char*>(buffer_.data()), static_cast<std::streamsize>(amount));
            if (!file) {
                throw std::runtime_error("Read less data than expected");
            }
            stream_.avail_in = static_cast<uInt>(amount);
            stream_.next_in = buffer_.data();
        }

        // avail_out is a uInt, so a larger request is inflated over several passes of the loop.
        const auto room = static_cast<uInt>(std::min<std::size_t>(size, std::numeric_limits<uInt>::max()));
        stream_.avail_out = room;
        stream_.next_out = out;
        const int result = inflate(&stream_, Z_NO_FLUSH);
        switch (result) {
            case Z_NEED_DICT: throw std::runtime_error("inflate(): need dictionary!");
            case Z_STREAM_ERROR: throw std::runtime_error("inflate(): stream error!");
            case Z_DATA_ERROR: throw std::runtime_error("inflate(): data error!");
            case Z_MEM_ERROR: throw std::runtime_error("inflate(): memory error!");
            case Z_STREAM_END:
                if (stream_.avail_out > 0) {
                    throw std::runtime_error(
                        "inflate(): attempting to read past the end of the stream!");
                }
                break;
            default: break;
        }
        const std::size_t produced = room - stream_.avail_out;
        out += produced;
        size -= produced;
    }
}

}  // namespace lumora
