// Parsers and composers of request text: bounded search, request line and
// header block, request target (URL), query string, and the decimal reader
// of query values. Stateless; called on the web server thread (and by tests
// and the fuzz target). Ranges are [from, to) over bytes the caller owns;
// nothing is decoded, case-folded or trimmed, and no byte outside the range
// is read. A position "none" is nullptr. Every output is optional (nullptr).
#pragma once

#include <cstdint>
#include <string>

#include "settings/text_map.h"

// The first occurrence of the zero-terminated pattern inside [from, to).
const char* find_text(const char* from, const char* to, const char* pattern);

// One request line and its header block, up to and including the empty
// line; next is where the bytes after it begin (a pipelined request).
bool parse_request(const char* from, const char* to, const char** next, std::string* method,
                   const char** target_begin, const char** target_end, std::string* version,
                   text_map* headers);

// A request target or absolute URL: [scheme://][user:password@][host[:port]/]path[?query][#fragment].
// The "/" after the host belongs to neither host nor path.
bool parse_url(const char* from, const char* to, const char** next, std::string* scheme,
               std::string* user, std::string* password, std::string* host, int32_t* port,
               std::string* path, const char** query_begin, const char** query_end,
               std::string* fragment);

// scheme://user:password@host/path?query#fragment with the empty parts left
// out (host and the "/" after it are always written; no port).
std::string build_url(const std::string& scheme, const std::string& user,
                      const std::string& password, const std::string& host,
                      const std::string& path, const std::string& query,
                      const std::string& fragment);

// name=value pairs separated by "&"; fails on a pair without "=" at the end.
bool parse_query(const char* from, const char* to, const char** next, text_map& params);

// A signed decimal number as a query value carries it: leading blanks and a
// sign allowed, reading stops at the first other character, 0 when there is
// no number; values beyond 32 bits saturate instead of overflowing.
int32_t read_decimal(const std::string& text);

// What a "Range" header value asks of a file of size bytes.
enum class byte_range_t {
    whole,          // no range, several ranges or one not understood: the whole file
    partial,        // the bytes [first, end) of the file
    unsatisfiable,  // one range that lies wholly past the file's end
};
// One range of bytes: "bytes=a-b" (b past the end is cut to it), "bytes=a-"
// or "bytes=-n" (the last n bytes, the whole file when n is larger).
byte_range_t parse_byte_range(const std::string& value, int64_t size, int64_t& first, int64_t& end);
