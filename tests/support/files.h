// Files of the real machine in tests: a private temporary directory, and whole
// files read and written at once.
#pragma once

#include <string>

namespace kest::test {

// A new empty directory under $TMPDIR (or /tmp), named prefix and six random
// characters, removed with everything in it by the destructor. A test that
// puts the directory's paths into the system's fixed-size record fields picks
// a short prefix. Throws when the directory cannot be made.
class temp_dir {
public:
    explicit temp_dir(const std::string& prefix = "kest-test-");
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The whole content of a file, or "" when it cannot be read.
std::string read_file(const std::string& path);

// Makes path's missing directories and replaces whatever is at path (a symbolic
// link, such as a tool installed into a simulated root, is removed, never
// written through) with a file of text and the given permissions. Throws when
// the file cannot be written.
void write_file(const std::string& path, const std::string& text, unsigned mode = 0644);

}  // namespace kest::test
