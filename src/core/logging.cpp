// The log line writer.
#include "core/logging.h"

#include <cstdio>
#include <string>

namespace logging {

void write_line(std::string_view text)
{
    std::string line(text);
    for (char& c : line)
        if (c == '\n' || c == '\r')
            c = ' ';
    line += '\n';
    std::fputs(line.c_str(), stderr);
}

} // namespace logging
