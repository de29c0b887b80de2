/*
 * Keeps a constant table of genre names by id and looks single names up in it.
 */
#include "media/genre_names.h"

#include "foundation/no_destructor.h"

namespace LURNA {
namespace {

// The names are string literals, which live as long as the program, so callers may keep the
// pointers and must not free them.
NoDestructor<const std::map<int, const char*>> genre_names(std::map<int, const char*>{
    {0, ""},
    {1, "Pop"},
    {2, "Rock"},
    {3, "Indie"},
    {4, "Electronic"},
    {5, "Dance"},
    {6, "Jazz"},
    {7, "Hip-Hop"},
    {8, "Comedy"},
    {9, "Blues"},
    {10, "R&B"},
    {11, "Metal"},
    {12, "World"},
    {13, "Latin"},
    {14, "Folk"},
    {15, "Country"},
    {16, "Classical"},
    {17, "Reggae"},
    {18, "Soundtracks"},
    {19, "Children"},
    {20, "Compilations"},
    {21, "Action"},
    {22, "Adventure"},
    {23, "Animation"},
    {24, "Biography"},
    {25, "Crime"},
    {26, "Documentary"},
    {27, "Drama"},
    {28, "Family"},
    {29, "Fantasy"},
    {30, "Film-Noir"},
    {31, "Game-Show"},
    {32, "History"},
    {33, "Horror"},
    {34, "Music"},
    {35, "Musical"},
    {36, "Mystery"},
    {37, "News"},
    {38, "Reality-TV"},
    {39, "Romance"},
    {40, "Sci-Fi"},
    {41, "Sport"},
    {42, "Talk-Show"},
    {43, "Thriller"},
    {44, "War"},
    {45, "Western"},
    {46, "Other"},
});

}  // namespace

// Must stay below genre_names: objects of one file are initialised in the order of their
// definitions, and this one dereferences the other.
const std::map<int, const char*>& kGenreNames = *genre_names;

const char* GetGenreName(int id) {
  // find adds nothing to the table, and an id outside it, such as 47, still gives a valid string
  // and not null; 27 gives "Drama".
  auto it = kGenreNames.find(id);
  return it != kGenreNames.end() ? it->second : "";
}

}  // namespace LURNA
