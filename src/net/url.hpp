// Percent-encoding of values placed into URLs, so a value can never change which resource is asked
// for, and the host test behind the TLS policy.
#pragma once

#include <string>
#include <string_view>

namespace kmt::net {

// Encodes a value that stands for one path segment: a "/", "?", "#", "%" or a whole "." or ".."
// segment is encoded, so the value stays one segment. Letters, digits, "-", ".", "_", "~" and the
// characters a segment may hold as they are (":", "@", "!", "$", "&", "'", "(", ")", "*", "+", ",",
// ";", "=") are kept; everything else, braces included, goes out as %XX with upper-case digits.
std::string EscapePathSegment(std::string_view value);

// Encodes a value that is itself a relative path ("images/a.png"): each segment between slashes
// as by EscapePathSegment, the slashes kept.
std::string EscapeRelativePath(std::string_view value);

// Encodes a value placed after "name=" in a query: everything but letters, digits, "-", ".", "_"
// and "~" is encoded, so "&", "=", "+", "#" and spaces cannot start another parameter or a
// fragment.
std::string EscapeQueryValue(std::string_view value);

// Encodes a name or value of a URL-encoded form body: as EscapeQueryValue, but a space becomes
// "+".
std::string EscapeFormValue(std::string_view value);

// True for "localhost", 127.0.0.0/8 and ::1 (with or without brackets): hosts whose certificates
// are not checked.
bool IsLoopbackHost(std::string_view host);

}  // namespace kmt::net
