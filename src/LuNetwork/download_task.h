#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace LURNA {

// The user agent of every request unless a download task names its own.
inline constexpr const char* kHttpUserAgent = "Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.0; Trident/4.0; en-US)";

// What a request without body learns about a remote file. A plain value.
struct RemoteFileInfo {
  int64_t size = 0;      // announced body length; -1 when the server announces none
  int64_t fileTime = 0;  // remote modification time (UTC seconds); -1 when unknown
  std::string contentType;
  std::string fileTimeText;  // fileTime as local "%Y-%m-%d %H:%M:%S"; "" when fileTime < 0
  int httpStatus = 0;        // status of the last answer
};

// One download request. A plain value, copied freely; HttpClient reads the
// request fields and writes only iRemoteInfo. The flags, priority, status and
// paths below iId belong to the download manager.
struct DownloadTask {
  std::string iUrl;
  std::string iFileName;       // reduced to its base name before use
  std::string iDirectory = ".";  // "" or "." is the process's current folder
  std::string iUserAgent = kHttpUserAgent;
  std::string iReferer;   // sent when non-empty
  std::string iUserName;  // HTTP authentication when non-empty
  std::string iPassword;
  int iConnectTimeout = 0;  // seconds; 0 keeps the client's connect time-out
  int iTimeout = 0;         // whole-transfer limit in seconds; 0 or less: none
  bool iForce = false;
  bool iSkip = false;
  bool iReuseCached = false;
  int iPriority = 100;
  int iId = 0;  // passed to the done callback
  int iStatus = 100;
  std::string iTempName;
  std::string iCachedPath;
  std::string iTargetPath;
  RemoteFileInfo iRemoteInfo;
  std::map<std::string, std::string> iPostParams;  // non-empty: the download is a form POST
};

}  // namespace LURNA
