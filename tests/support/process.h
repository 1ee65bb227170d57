// Running the system's programs as processes in tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kest::test {

struct process_result {
    int exit_code = -1;  // -1 when ended by a signal
    int signal = 0;      // the signal that ended it, else 0
    std::string out;
    std::string err;
};

using env_list = std::vector<std::pair<std::string, std::string>>;

// Runs program with args (argv[0] is argv0, or the program path when empty),
// the environment of this process plus env (an empty value removes a
// variable), stdin_text on its standard input, and cwd as its directory when
// given. Waits for it.
process_result run_process(const std::string& program, const std::vector<std::string>& args,
                           const env_list& env = {}, const std::string& argv0 = "",
                           const std::string& stdin_text = "", const std::string& cwd = "");

// The whole content of a file, or "" when it cannot be read.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& text, unsigned mode = 0644);

// A new empty temporary directory, removed with everything in it by the destructor.
class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace kest::test
