// Helpers shared by the engine tests: synthetic pictures and a scratch folder.
#pragma once

#include "engine/file_io.h"
#include "engine/image.h"

#include <filesystem>
#include <string>

namespace ostrel::test {

// A picture with smooth gradients, edges and some noise, reproducible from `seed`.
Image MakePicture(int width, int height, int components, unsigned seed = 1);

std::string DataFile(const std::string& name);

// Decodes a codestream of our encoder the only way the engine decodes JPEG-2000: as the compact
// file it shrinks to, restored and checked; fails the test unless OpenJPEG decodes the same.
Image DecodeOwnCodestream(ByteView codestream, const std::string& name);

// SHA-256 of `data` (FIPS 180-4), as 64 lower-case hexadecimal digits.
std::string Sha256Hex(ByteView data);

// A fresh folder under the system temporary folder, removed with its contents at the end.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    std::size_t fileCount() const;

private:
    std::filesystem::path dir_;
};

}  // namespace ostrel::test
