#pragma once

#include <string>

#include "foundation/json.h"

namespace LURNA {

// XML documents as JSON objects, through expat. Elements become objects,
// attributes string members, repeated child elements arrays, and an
// element's text (all of its pieces, joined, trimmed of white space at the
// element's end) its member "data"; the root object has one member named
// after the document element. Nothing is read as a number or a boolean.
//
// Parsing stops at the first error with one ERROR line ("Parse XML error:
// %d" with expat's error code); an element nested deeper than 1,000 levels
// is such an error (the code of an aborted parse, 35). What was built until
// then is returned, so a caller tells a partial result only by its content.
// Thread-safe: each call owns its parser.

// An empty object, with an ERROR line, when the file cannot be opened.
[[nodiscard]] JsonObject XmlFileToJsonObject(const std::string& path);
[[nodiscard]] JsonObject XmlStringToJsonObject(const std::string& text);

}  // namespace LURNA
