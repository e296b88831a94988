#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <half.h>

namespace lumora::test {

inline std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A ZIP-compressed float RGB file of width x (16 x blocks) pixels whose offset table points
// every one of its blocks at the first, the only one in the file: one block's bytes stand
// for all of them. Its one block is written at path first; the result is returned as bytes.
inline std::string aliased_block_exr(const std::string& path, int width, int blocks) {
    {
        Imf::Header header(width, 16);
        std::vector<float> pixels(static_cast<std::size_t>(width) * 16, 0.5f);
        Imf::FrameBuffer frame_buffer;
        for (const char* name : {"R", "G", "B"}) {
            header.channels().insert(name, Imf::Channel(Imf::FLOAT));
            frame_buffer.insert(name, Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(pixels.data()), sizeof(float),
                                                 sizeof(float) * width));
        }
        Imf::OutputFile file(path.c_str(), header);
        file.setFrameBuffer(frame_buffer);
        file.writePixels(16);
    }
    const std::string one_block = file_bytes(path);
    // The header ends where the one-entry offset table starts: its entry points just past it.
    std::size_t table = 0;
    for (std::uint64_t entry = 0; table + 8 < one_block.size(); ++table) {
        std::memcpy(&entry, one_block.data() + table, 8);
        if (entry == table + 8) break;
    }
    std::string header = one_block.substr(0, table);
    const std::string window_key("dataWindow\0box2i\0\x10\0\0\0", 21);
    const std::int32_t max_y = 16 * blocks - 1;
    std::memcpy(header.data() + header.find(window_key) + window_key.size() + 12, &max_y, 4);
    const std::uint64_t block_offset = table + 8 * static_cast<std::uint64_t>(blocks);
    std::string bytes = header;
    for (int i = 0; i < blocks; ++i) bytes.append(reinterpret_cast<const char*>(&block_offset), 8);
    return bytes + one_block.substr(table + 8);
}

// A one-row file of width pixels (a multiple of x_sampling) whose one half channel holds
// one sample for every x_sampling pixels. Written at path, returned as bytes.
inline std::string subsampled_exr(const std::string& path, const char* channel, int width, int x_sampling) {
    const Imath::Box2i window(Imath::V2i(0, 0), Imath::V2i(width - 1, 0));
    Imf::Header header(window, window, 1.0f, Imath::V2f(0, 0), 1.0f, Imf::INCREASING_Y, Imf::NO_COMPRESSION);
    header.channels().insert(channel, Imf::Channel(Imf::HALF, x_sampling, 1));
    std::vector<half> samples(static_cast<std::size_t>(width / x_sampling), half(0.25f));
    Imf::FrameBuffer frame_buffer;
    frame_buffer.insert(channel, Imf::Slice::Make(Imf::HALF, samples.data(), window, sizeof(half), 0, x_sampling, 1));
    {
        Imf::OutputFile file(path.c_str(), header);
        file.setFrameBuffer(frame_buffer);
        file.writePixels(1);
    }
    return file_bytes(path);
}

}  // namespace lumora::test
