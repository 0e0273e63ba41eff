// Turning answer bodies into text the page can show.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/fd.h"

namespace vm::net {

// Decodes a body with the character set its content type names (UTF-8 when it names none or
// one this system does not know); undecodable bytes become U+FFFD.
std::string decode_text(std::string_view bytes, std::string_view content_type);

using vm::valid_utf8;

// The first `n` code points of valid UTF-8 text.
std::string first_chars(const std::string& text, std::size_t n);

}  // namespace vm::net
