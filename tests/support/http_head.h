// Reading the head of an HTTP request (the test servers and the bridge).
#pragma once
#include <cstring>
#include <string>

namespace testing_support {

// The value of a header of a request head, empty when it has none (names compared without case).
inline std::string HeaderValue(const std::string& head, const std::string& name) {
    size_t line = head.find("\r\n");
    while (line != std::string::npos) {
        const size_t start = line + 2, end = head.find("\r\n", start);
        const std::string field = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const size_t colon = field.find(':');
        if (colon == name.size() && _strnicmp(field.c_str(), name.c_str(), name.size()) == 0) {
            const size_t value = field.find_first_not_of(' ', colon + 1);
            return value == std::string::npos ? "" : field.substr(value);
        }
        line = end;
    }
    return "";
}

}  // namespace testing_support
