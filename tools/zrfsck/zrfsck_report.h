// The report of a check: one line per finding and a summary line, or one
// JSON document.
#pragma once

#include <cstdio>
#include <string>

#include "tools/zrfsck/zrfsck_check.h"

namespace zrfsck {

struct report_options {
    bool json = false;   // the JSON document instead of the text
    bool quiet = false;  // the findings alone, without the summary line
};

// The summary line, without its newline.
std::string summary_line(const check_result& result);

// The JSON document of a check of device, with its final newline.
std::string json_report(const std::string& device, const check_result& result);

// Writes the report to out.
void print_report(std::FILE* out, const std::string& device, const check_result& result,
                  const report_options& options);

}  // namespace zrfsck
