/*
 * Learns a text file's character set, and rewrites the text in another one, by running external
 * programs. Detection takes the program's standard output as the answer, while conversion sends
 * that output into a cache file whose name is settled before the program starts. Both look for the
 * input first, so no process is started for a missing file. `encoding` changes only on success,
 * but `out` is already set when a conversion fails, so test the result before using the path.
 */
#include "cloud/charset_tools.h"

#include <filesystem>
#include <vector>

#include "cloud/subtitle_names.h"
#include "foundation/app_folders.h"
#include "foundation/file_utils.h"
#include "foundation/log_escape.h"
#include "foundation/logger.h"
#include "foundation/process_utils.h"
#include "foundation/text_utils.h"
#include "platform/files.h"

namespace LURNA {
namespace {

std::string EncoderFolder() { return GetExecutableDirectory() + "/encoder"; }

std::string FileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

}  // namespace

std::string ResolveEncoderTool(const std::string& encoder_folder, const std::string& name) {
  const std::string candidate = encoder_folder + "/" + name;
  return platform::IsExecutableFile(candidate) ? candidate : name;
}

bool DetectFileEncoding(const std::string& file, std::string& encoding) {
  if (!Exists(file)) return false;
  const std::string folder = EncoderFolder();
  // -E: an unreadable file is a failure, not a description on stdout.
  std::vector<std::string> arguments = {"-E", "-b", "--mime-encoding"};
  const std::string magic = folder + "/magic.mgc";
  std::error_code ec;
  if (std::filesystem::is_regular_file(magic, ec)) arguments.insert(arguments.end(), {"-m", magic});
  // The "--" ends the options, so a file named "-b.srt" is still read as a path.
  arguments.insert(arguments.end(), {"--", file});
  std::string output;
  if (!RunCommand(ResolveEncoderTool(folder, "file"), arguments, output, true, true)) return false;
  output = Trim(output, " \t\r\n\v\f");
  if (output.empty()) {
    LU_LOG(ERROR, "[Subtitle] no character set reported for '%s'", LogEscape(FileName(file)).c_str());
    return false;
  }
  encoding = output;
  return true;
}

bool ConvertFileEncoding(const std::string& from, const std::string& to, const std::string& in, std::string& out) {
  if (!Exists(in)) return false;
  std::error_code ec;
  const std::string source = std::filesystem::absolute(in, ec).string();
  // absolute() gives an empty path on error; the path as passed in then serves as the key.
  const std::string& key = ec ? in : source;
  out = GetCacheSubFolder("encoded", "LURNA", "") + "/" + ConvertedFileName(to, key, FileName(in));
  LU_LOG(DEBUG, "Converting file '%s'...", LogEscape(FileName(in)).c_str());
  const std::vector<std::string> arguments = {"-s", "-f", from, "-t", to, "--", in};
  if (!RunCommandToFile(ResolveEncoderTool(EncoderFolder(), "iconv"), arguments, out)) return false;
  // A clean exit with no output counts as a failure too, so converting an empty file returns
  // false.
  if (FileSize(out) <= 0) {
    LU_LOG(ERROR, "[Subtitle] conversion of '%s' produced nothing", LogEscape(FileName(in)).c_str());
    (void)Remove(out);
    return false;
  }
  return true;
}

}  // namespace LURNA
