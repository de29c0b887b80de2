#pragma once

#include <string>

namespace LURNA {

// Character-set detection and conversion of text files through the external
// tools `file` (Debian's magic detector) and `iconv`. Each tool is taken
// from the folder "encoder" beside the program when it is there, else from
// PATH; `file` uses encoder/magic.mgc when that exists, else its own
// database. The tools are started from argument vectors, never through a
// shell. Thread-safe: every call runs its own child processes.

// `encoder_folder`/`name` when that is an executable regular file, else
// `name` alone (looked up in PATH when run).
[[nodiscard]] std::string ResolveEncoderTool(const std::string& encoder_folder, const std::string& name);

// `encoding` receives the character-set name that `file --mime-encoding`
// prints for `file` (e.g. "utf-8", "iso-8859-1", "binary"), trimmed. False
// when the file does not exist, the tool fails or prints nothing.
bool DetectFileEncoding(const std::string& file, std::string& encoding);

// Converts `in` from `from` to `to` into the cache folder "encoded":
// `out` = cache/encoded/ConvertedFileName(to, the source's full path, the
// file name of `in`), so that two sources of one name never share a result
// and a long name is cut to fit. `out` is set once `in` is known to exist. True
// only when `iconv` succeeded and wrote something; a failed conversion
// leaves no file at `out` from this call.
bool ConvertFileEncoding(const std::string& from, const std::string& to, const std::string& in, std::string& out);

}  // namespace LURNA
