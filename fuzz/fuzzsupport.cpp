#include "fuzz/fuzzsupport.h"

#include "platform/message.h"

#include <cstdio>
#include <filesystem>
#include <unistd.h>

namespace fuzzsupport {

std::string ScratchPath(const char* extension) {
    const char* dir = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    return std::string(dir) + "/talvore-fuzz-" + std::to_string(getpid()) + "." + extension;
}

std::string WriteScratchFile(const std::uint8_t* data, std::size_t size, const char* extension) {
    const std::string path = ScratchPath(extension);
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    return path;
}

void SilenceMessages() {
    SetMessageSink([](const MessageBoxRequest&) {});
}

}  // namespace fuzzsupport
