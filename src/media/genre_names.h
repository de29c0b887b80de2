#pragma once

#include <map>

namespace LURNA {

// The fixed genre vocabulary. Built before main and never destroyed, so any
// thread may read them at any time.

// Genre id to canonical name: 0 (the empty name), 1-20 the music genres,
// 21-45 film and television genres (which also use 8 "Comedy" and
// 19 "Children"), 46 "Other".
extern const std::map<int, const char*>& kGenreNames;

// Music genre id (1-20) to the comma-separated names of its sub-genres.
extern const std::map<int, const char*>& kMusicGenreSynonyms;

// The name of `id` in kGenreNames; "" for an id the table lacks.
[[nodiscard]] const char* GetGenreName(int id);

}  // namespace LURNA
