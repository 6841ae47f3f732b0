#pragma once
// A fresh directory under /tmp for one test. It is removed with everything in
// it at the end, unless something is still mounted in it: then it is left
// alone rather than reaching into a mounted filesystem.
#include <string>

namespace test_kit {

struct TempDir {
    std::string path;  // "/tmp/quorvane-test-Xy12Ab"
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(const std::string& name) const { return path + "/" + name; }
};

}  // namespace test_kit
