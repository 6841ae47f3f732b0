// The mode is set after writing, so a script a test writes can be made
// executable in the same call.
#include "support/files.h"

#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace test_kit {

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void write_file(const std::string& path, const std::string& bytes, mode_t mode)
{
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    ::chmod(path.c_str(), mode);
}

}  // namespace test_kit
