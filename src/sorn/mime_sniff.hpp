// Content-type detection for uploaded files by the WHATWG MIME Sniffing Standard.
#pragma once

#include <string>
#include <string_view>

namespace kmt::sorn {

// The number of leading bytes the detection looks at.
inline constexpr std::size_t k_sniffLength = 512;

// The content type of data judged from its first 512 bytes: the rules for identifying an
// unknown type (markup and PDF included), the byte-order marks, the image, audio and video,
// font and archive signatures, and finally text or binary. Text types name their charset
// ("text/plain; charset=utf-8"); anything unrecognised that holds binary bytes is
// "application/octet-stream".
std::string DetectContentType(std::string_view data);

}  // namespace kmt::sorn
