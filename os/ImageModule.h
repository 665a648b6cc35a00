#pragma once

#include "os/ImageReader.h"

#include <string>

namespace os {

// The modules that read image formats, each a shared object installed beside the programs
// (image-ewf.so, …; see ImageReader), loaded the first time one is asked for and kept for the
// life of the process. Looked for relative to the program, as installed and in the build
// folder, then at the folder the build installs them in.
class ImageModule {
public:
    // The reader of the module `name` ("ewf" for image-ewf.so). Null with *why set when it
    // cannot be loaded: missing, a library it needs missing, or of another build; asked again,
    // the answer is the same.
    static const ImageReader* Load(const std::string& name, std::string* why);
};

}  // namespace os
