#include "foundation/xml_json.h"

#include <expat.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <vector>

#include "foundation/log_escape.h"
#include "foundation/logger.h"

namespace LURNA {
namespace {

constexpr const char* kXmlSpace = " \t\n\v\f\r";
// json-c frees and prints a tree recursively: a deeper document would
// overflow the stack.
constexpr size_t kMaxDepth = 1000;

// What expat's callbacks build. The objects are shared JSON values, so an
// element stored in its parent is the same value as `current`.
class XmlToJson {
 public:
  XmlToJson() : parser_(XML_ParserCreate(nullptr), XML_ParserFree) {
    if (!parser_) return;
    XML_SetUserData(parser_.get(), this);
    XML_SetElementHandler(parser_.get(), &XmlToJson::OnStart, &XmlToJson::OnEnd);
    XML_SetCharacterDataHandler(parser_.get(), &XmlToJson::OnText);
  }

  // False, after the one log line, once the parser has met an error; every
  // later piece is then refused without a further line.
  bool Feed(const char* data, size_t length, bool final_piece) {
    if (failed_) return false;
    if (!parser_) return Fail("out of memory", 0);
    if (XML_Parse(parser_.get(), data, static_cast<int>(length), final_piece) == XML_STATUS_OK) return true;
    return Fail(nullptr, static_cast<int>(XML_GetErrorCode(parser_.get())));
  }

  [[nodiscard]] JsonObject root() const { return root_; }

 private:
  static void XMLCALL OnStart(void* self, const XML_Char* name, const XML_Char** attributes) {
    static_cast<XmlToJson*>(self)->Guard([&](XmlToJson& x) { x.StartElement(name, attributes); });
  }
  static void XMLCALL OnEnd(void* self, const XML_Char* /*name*/) {
    static_cast<XmlToJson*>(self)->Guard([](XmlToJson& x) { x.EndElement(); });
  }
  static void XMLCALL OnText(void* self, const XML_Char* text, int length) {
    static_cast<XmlToJson*>(self)->Guard([&](XmlToJson& x) {
      if (!x.texts_.empty()) x.texts_.back().append(text, static_cast<size_t>(length));
    });
  }

  // No exception may cross expat's C frames: it stops the parse instead.
  template <typename F>
  void Guard(F&& step) {
    // Expat may still deliver an event or two after a stop.
    if (stopped_) return;
    try {
      step(*this);
    } catch (const std::exception& e) {
      LU_LOG(ERROR, "[XmlToJson] %s", LogEscape(e.what()).c_str());
      Stop();
    }
  }

  void Stop() {
    stopped_ = true;
    XML_StopParser(parser_.get(), XML_FALSE);
  }

  void StartElement(const std::string& name, const XML_Char** attributes) {
    if (parents_.size() >= kMaxDepth) {
      // Reported by Feed as the parse error it becomes.
      Stop();
      return;
    }
    JsonObject element;
    for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) {
      if (a[0][0] != '\0') element.SetString(a[0], a[1]);
    }
    if (!current_.HasKey(name)) {
      current_.Set(name, element);
    } else {
      Json existing = current_[name];
      JsonArray list(existing);  // shares an array; a new one otherwise
      if (!existing.IsArray()) {
        if (existing.IsObject()) list.Add(existing);
        current_.Remove(name);
        current_.Set(name, list);
      }
      list.Add(element);
    }
    parents_.push_back(current_);
    current_ = element;
    texts_.emplace_back();
  }

  void EndElement() {
    if (parents_.empty()) return;
    const std::string& text = texts_.back();
    const size_t first = text.find_first_not_of(kXmlSpace);
    if (first != std::string::npos) {
      current_.SetString("data", text.substr(first, text.find_last_not_of(kXmlSpace) - first + 1));
    }
    texts_.pop_back();
    current_ = parents_.back();
    parents_.pop_back();
  }

  bool Fail(const char* what, int code) {
    failed_ = true;
    if (what != nullptr) {
      LU_LOG(ERROR, "[XmlToJson] %s", LogEscape(what).c_str());
    } else {
      LU_LOG(ERROR, "Parse XML error: %d", code);
    }
    return false;
  }

  std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser_;
  JsonObject root_;
  JsonObject current_ = root_;
  std::vector<JsonObject> parents_;
  std::vector<std::string> texts_;  // the text gathered so far per open element
  bool failed_ = false;
  bool stopped_ = false;  // no event is taken after a stop
};

}  // namespace

JsonObject XmlFileToJsonObject(const std::string& path) {
  XmlToJson converter;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    LU_LOG(ERROR, "Cannot open file %s!", LogEscape(path).c_str());
    return converter.root();
  }
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = static_cast<size_t>(in.gcount());
    const bool final_piece = !in;
    if (!converter.Feed(buffer.data(), got, final_piece) || final_piece) break;
  }
  return converter.root();
}

JsonObject XmlStringToJsonObject(const std::string& text) {
  XmlToJson converter;
  constexpr size_t kPiece = 64 * 1024;  // expat takes an int length
  size_t offset = 0;
  do {
    const size_t length = std::min(kPiece, text.size() - offset);
    const bool final_piece = offset + length == text.size();
    if (!converter.Feed(text.data() + offset, length, final_piece)) break;
    offset += length;
  } while (offset < text.size());
  return converter.root();
}

}  // namespace LURNA
