#pragma once

#include <set>
#include <string>

namespace LURNA {

// Whether a file is video, audio or an image, by its extension alone;
// nothing touches the disk. The sets hold lower-case extensions with their
// leading dot; they are built before main and never change, so any thread
// may read them.
extern const std::set<std::string>& kVideoExtensions;
extern const std::set<std::string>& kAudioExtensions;
extern const std::set<std::string>& kImageExtensions;

// `ext` with its ASCII letters lower-cased is in the set.
[[nodiscard]] bool IsVideoExtension(const std::string& ext);
[[nodiscard]] bool IsAudioExtension(const std::string& ext);
[[nodiscard]] bool IsImageExtension(const std::string& ext);

// The same tests on GetFileExtension(path).
[[nodiscard]] bool IsVideoFile(const std::string& path);
[[nodiscard]] bool IsAudioFile(const std::string& path);
[[nodiscard]] bool IsImageFile(const std::string& path);
// Audio, video or image.
[[nodiscard]] bool IsMediaFile(const std::string& path);

}  // namespace LURNA
