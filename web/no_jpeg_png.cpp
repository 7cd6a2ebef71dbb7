// The WebAssembly build's stand-ins for the JPEG and PNG coders of the picture layer: no libjpeg
// or libpng there. The page has the browser decode JPEG and PNG and hands us the pixels; the Node
// command line reads BMP only and says where the other formats are read.
#include "picture/codecs.h"
#include "engine/error.h"

namespace ostrel::picture_codecs {
namespace {

[[noreturn]] void NotInThisBuild(const std::string& name, const char* format) {
    throw Error(name,
                std::string("a ") + format +
                    " picture, which this WebAssembly build cannot read (it reads BMP only); use the native "
                    "ostrel-cli or the page, which reads JPEG and PNG through the browser",
                ErrorKind::Unsupported);
}

}  // namespace

PictureData DecodePngPicture(ByteSource&, const std::string& name, const Limits&) { NotInThisBuild(name, "PNG"); }

PictureData DecodeJpegPicture(ByteSource&, const std::string& name, const Limits&, const FitFunction*) {
    NotInThisBuild(name, "JPEG");
}

Bytes EncodeJpegPicture(const PictureData&, const std::string& name, int) { NotInThisBuild(name, "JPEG"); }

Bytes EncodePngPicture(const PictureData&, const std::string& name) { NotInThisBuild(name, "PNG"); }

}  // namespace ostrel::picture_codecs
