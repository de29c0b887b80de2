/*
 * Holds the fixed table that links each music genre number, 1 to 20, to one text of sub-genre
 * names, and exposes it as a read-only map. The map is built once when the program starts, inside
 * a NoDestructor, so code that still runs during exit can read it. Neighbouring string literals
 * join into one text, so the ", " at the end of a literal is what keeps two names apart; without
 * it the last and first names would fuse. Genre 17 has an entry with an empty text, so looking it
 * up succeeds but yields no names.
 */
#include "media/genre_names.h"

#include "foundation/no_destructor.h"

namespace LURNA {
namespace {
// Sub-genre names recognised as each music genre, comma-separated.
NoDestructor<const std::map<int, const char*>> music_genre_synonyms(std::map<int, const char*>{
    // Pop
    {1,
     "Arabic pop, Axe, Bajourou, Banda, Bend-skin, Benga, Brill Building Pop, Britfunk, Britpop, "
     "British Invasion, Bubblegum pop, Canto popular, Cantopop, Canzone napoletana, Chamber pop, "
     "Chamber music, Chutney, Chutney-bhangra, Chutney-soca, Country pop, Dance-pop, Dark pop, "
     "Disney pop, Downtempo, Drag, Dream pop, Electropop, Emo pop, Enka, Ethereal pop, Europop, "
     "Experimental pop, Folk pop, Forro, Group Sounds, J-Pop, Jangle Pop, Japanese Pop, K-pop, "
     "Kamba pop, Kikuyu pop, Mandarin pop, Manding swing, Mariachi, Marimba, Nederpop, New Pop, "
     "Noise Pop, Norteno (Tex-Mex), Operatic Pop, Pinoy Pop, P-Pop, Pop folk, Pop-makossa, "
     "Pop melayu, Pop mop, Pop music, Pop Progressive, Pop punk, Pop rai, Pop rap, Pop rock, "
     "Pop sunda, Power Pop, Ppongtchak, Psych-pop, Ranchera, Shoegaze, Space age pop, Sunshine pop, "
     "Surf pop, Swamp pop, Synthpop, Taiwanese pop, Teen pop, Tibetan pop, Traditional pop music, "
     "Twee pop, Yo-pop"},
    // Rock
    {2,
     "Acid Rock, Alternative rock, Argentine rock, Art Rock, Australian pub rock, Batcave (club), "
     "Canrock, Cello rock, Celtic rock, Chinese rock, Christian rock, Classic rock, Country rock, "
     "Dance-rock, Death rock, Dunedin Sound, Electronic rock, Experimental rock, Folk rock, "
     "Folk punk, Funk rock, Garage rock, Girl group, Glam rock, Glitter rock, Gothic rock, Grunge, "
     "Hard rock, Heartland rock, Indo rock, Industrial rock (coldwave), Instrumental rock, J-Rock, "
     "Jam rock, Kiwi rock, Light rock, Lovers rock, Mathcore, Math rock, Medieval folk rock, "
     "Mexican Rock, Modern Rock, Noise Rock, Norae Undong, Pagan rock, Piano rock, Pinoy Rock, "
     "Pleng phua cheewit, Post-rock, Progressive rock, Psychedelic rock, Punk Rock, Punta Rock, "
     "Raga rock, Rock opera, Rock en espanol, Rock sureno, Roots rock, Roots rock reggae, Samba-rock, "
     "Shock rock, Soft rock, Son-bata, Southern rock, Space rock, Stoner rock, Suomirock, Surf rock, "
     "Swamp rock, Symphonic rock, Techno rock, Trip rock, Trock, UK pub rock, Urban rock, "
     "Wizard rock, Xian rock"},
    // Indie
    {3,
     "Alternative dance, Funky house, Furniture music, G-funk, Glam punk, Glitch, Grupera, Hardstyle, "
     "Indietronica, Indie music, Indie pop, Indie rock"},
    // Electronic
    {4,
     "2-step garage, 2 tone, 4-beat, 4x4 Garage (Bassline), 8-bit, Berlin School of electronic music, "
     "Big Beat, Black ambient, Bitpop, Bossa nova, Breakbeat, Breakcore, Broken beat, Chip music, "
     "Christian electronic music, Cybergrind, Darkcore (hardcore techno), Darkcore (drum & bass), "
     "Digital hardcore, Dub, Dub house, Dubtronica, Dubstep, Electro, Electro Backbeat, "
     "Electro-maximal, Electro-industrial, Electro punk, Electro-swing, Electroclash, Electrofunk, "
     "Electronic art music, Electronic body music (EBM or industrial dance), Electronic music, "
     "Electronica, Filk, Frenchcore, Grime, Grindcore, Guitarra Baiana, Hardcore techno, Hard bop, "
     "Hard house, Hard trance, Industrial dance (EBM or electronic body music), Minimalist trance, "
     "Minimal techno, Nortec, Power electronics, Progressive electronic music,  Trance, Travesty, "
     "Tribal house, Trip-hop"},
    // Dance
    {5,
     "Acid House, Baila, Baile Funk, Baisha xiyue, Bass music, Bata-rumba, Batucada, Bolero, Bomba, "
     "Bouncy techno, Breakbeat hardcore, Bubblegum dance, Capoeira music, Carimbo, Cha-cha-cha, "
     "Chakacha, Chau van, Chemical breaks, Congo, Couple de sonneurs, Cumbia, Cumbia villera, Dabka, "
     "Dance music, Dance-punk, Dancehall, Dangdut, Darkstep, Darkwave, Deep house, Deep soul, "
     "Detroit techno, Disco, Disco house, Disco polo, Diva house, Dronology, Drum and bass (DNB), "
     "Electronic dance, Electronic luk thung, Eurobeat, Eurodance, Euro disco, Eurourban, Eurotrance, "
     "Fandango, Farruca, Flamenco, Freestyle house, Freetekno, Fricote, Go-go, Goa trance, "
     "Heavy beat, House music, Huaynos, Hula, Humppa, Ibiza music, Intelligent dance music (IDM), "
     "Italo dance, Italo disco, Italo house, Melodic trance, Oriental Foxtrot, Pow-wow, "
     "Progressive house, Progressive trance, Psychedelic trance, Rock and roll, Rumba, African Rumba, "
     "Cuban Rumba, Flamenco Rumba, Rumba gitana, Salsa, Salsa erotica, Salsa romantica, Samba, "
     "Samba-reggae, Set dance, Square dance, Super Eurobeat, Surf ballads, Surf instrumental, "
     "Surf music, Tango, Techno, Technoid, Techstep, Techtonik, Toeshey, Twist, UK Garage, Waltz, "
     "Zeibekiko, Zouk, Zouk chouv"},
    // Jazz
    {6,
     "Acid Jazz, Avant-garde jazz, Bebop, Brazilian jazz, Chamber jazz, "
     "Chicago jazz (Dixieland jazz), Cool jazz, Dixieland jazz, Dutch jazz, Free jazz, Fusion jazz, "
     "Gypsy jazz, Gypsybilly, Indo jazz, J-Fusion, Jazz, Jazz blues, Jazz-funk, Jazz fusion, "
     "Jazz metal, Jazz rap, Malawian jazz, Mini-jazz, Carribean jazz, Mushroom Jazz, "
     "New Orleans jazz, Nu jazz, Organ trio, Punk jazz, Smooth jazz, Soul jazz, Urban jazz, Vocal jazz"},
    // Hip-Hop
    {7,
     "Alternative hip hop, Australian hip hop, Christian hip hop, Chutney-hip hop, Dirty rap, "
     "Dirty South, East Coast hip hop, Electro hop, Emo rap, European hip-hop, Gangsta rap, "
     "Hardcore hip hop, Hip hop, Hip house, Horrorcore rap, Industrial hip-hop, Mafioso rap, "
     "Memphis rap, Memphis soul, New school hip-hop, Old school hip hop, Rap, Southern hip hop"},
    // Comedy
    {8,
     "Chastushki, Comedy rap, Comedy rock, Comic opera, Gypsy punk"},
    // Blues
    {9,
     "Blue-eyed soul, Blues, Blues ballad, Blues-rock, Boogie woogie, British blues, Chicago blues, "
     "Classic female blues, Country blues, Delta blues, Detroit blues, East Coast blues, "
     "Electric blues, Harmonica blues, Juke joint blues, Jump blues, Jumpstyle, Kansas City blues, "
     "Louisiana blues, Memphis blues, New Orleans blues, New York blues, Piano blues, Piedmont blues, "
     "Punk blues, Soul blues, St. Louis blues, Swamp blues, Texas blues, Western blues"},
    // R&B
    {10,
     "Bajo la, Brown-eyed soul, Christian R&B, Contemporary R&B, Country R&B, Crunk&B, "
     "New Jack Swing, Rhythm and blues (R&B), Swingbeat, Swing music"},
    // Metal
    {11,
     "Alternative metal, Avant-garde metal, Blackened death metal, Black metal, Celtic metal, "
     "Christian black metal (Unblack metal), Christian Hardcore, Christian metal, Deathcore, "
     "Deathgrind, Death industrial, Death metal, Death/Doom, Doom metal, Doomcore, "
     "Drone doom (Drone metal), Drone music, Emo metal, Emocore, Extreme Metal, Folk metal, "
     "Funeral doom, Funk metal, Glam metal, Gothic metal, Groove metal, Hardcore metal, "
     "Hardcore punk, Heavy metal, Industrial Death Metal, Industrial metal, Medieval metal, "
     "Melodic black metal, Melodic death metal, Melodic hardcore, Melodic metalcore, Melodic music, "
     "Metalcore, Metallic hardcore, National Socialist Black Metal, Neo-classical metal, "
     "New Wave of British heavy metal (NWOBHM), Nu metal, Oriental metal, Pagan metal, Post-metal, "
     "Power metal, Progressive metal, Sludge metal, Southern metal, Speed metal, Stoner metal, "
     "Symphonic black metal, Symphonic metal, Technical death metal, Technical metal, Techno metal, "
     "Trash metal, Unblack metal, Viking metal"},
    // World
    {12,
     "Acoustic Music, Afrobeat, Ambient music, Ars antiqua, Ars nova, Bal-musette, Balakadri, "
     "Balinese Gamelan, Ballad, Ballata, Bamboo band, Bangsawan, Beiguan, Bel canto, Bhajan, "
     "Big band music, Bongo, Breton Music, Brukdown, Burgundian School, Byzantine Chant, Cai luong, "
     "Cajun music, Calgia, Calipso, Cantiga, Canto livre, CCM (Contemporary Christian Music), "
     "Champeta, Chimurenga, Chinese music, Chongak, Christian music, Christian punk, Christian ska, "
     "Coimbra fado, Coladeira, Colombianas, Corrido, Corsican polyphonic song, Cothoza mfana, Crunk, "
     "Dhrupad, Dhun, Easy listening, Fado, Foaie verde, Fuji, Fulia, Gagaku, Gaikyoku, Gaita, Galant, "
     "Gamelan, Gamelan angklung, Gamelan bebonangan, Gamelan degung, Gamelan degung, Gamelan buh, "
     "Gamelan gede, Gamelan kebyar, Gamelan salendro, Gamelan selunding, Gamelan semar pegulingan, "
     "Gandrung, Gar, Gnawa, Goombay, Gospel music, Gunka, Guoyue, Gwo ka, Gwo ka moderne, Habanera, "
     "Hajnali, Harepa, Hasaposerviko, Hat cheo, Hat cai luong, Hat chau van, Hat tuong, Hornpipes, "
     "Jaipongan, Jegog, Jenkka, Jesus music, Luk grung, Lullaby, Lundu, Lundum, Lelio, Murga, "
     "Punjabi thumri, Ruem trosh, Tinku, Toadas, World music"},
    // Latin
    {13,
     "International Latin, Island, Mambo"},
    // Folk
    {14,
     "Americana, Arabesque, Ashiq, Bakshy, Bambuco, Bhangra, Bhangra-wine, Bhangragga, Bhangramuffin, "
     "Biguine, Bihu, Boi, Bothy ballad, Ca tru, Calenda, Calentanos, Calypso, Calypso-style baila, "
     "Campursari, Canto nuevo, Celtic, Celtic fusion, Celtic punk, Celtic reggae, Chamame, "
     "Chouval bwa, Chowtal, Cho-kantrum, Choro, Combined Rhythm, Cuarteto, Daina (Latvia), "
     "Daina (Lithuania), Desi, Dhamar, Dhimotika, Dondang sayang, Dondang sayang, Dongjing, Dunun, "
     "Electric folk, Falak, Fjatpangarri, Folk hop, Folk music, Folktronica, Freak-folk, Frevo, "
     "Gaana, Gabber, Gamad, Gambang kromong, Gender wayang, Gending, German Folk Music, Gharbi, "
     "Gharnati, Ghazal, Ghazal-song, Goregrind, Goshu ondo, Hapa haole, Huasteco, Hyangak, Hymn, "
     "Hypshy, Irish folk, Irish Rebel music, Itsmenos, Izvorna bosanska muzika, Inang rhythm, "
     "Jaliscienses, Jarana, Jariang, Jarochos, Jawaiian, Kaseko, Kachashi, Katajjaq, Kawachi ondo, "
     "Kayokyoku, Ke-kwe, Kebyar, Kecak, Kecapi suling, Kele, Kertok, Khaleeji, Khelimaski djili, "
     "Khene, Krung sai, Khyal, Khoomei, Khorovodi, Kochare, Kulning, Kumina, Kundere, Kundiman, "
     "Kussunde, Kutubma wake, Kvaedi, Kveding, Kwaito, Llanto, Lu, Lubbock sound, Lucknavi thumri, "
     "Luhya omutibo, Maloya, Manaschi, Medieval music, Mexican son, Narodna muzika, Neofolk, "
     "Neo-medieval, Nisiotika, Nongak, Nordic folk music, Nordic folk dance music, "
     "Novokomponovana narodna muzika, Orovela, Orgel, Pansori, Pelimanni music, Plachi, Plainchant, "
     "Plunk-Folk, Progressive folk music, Psychedelic folk, Rimur, Ronggeng, Runolaulu, Runo-song, "
     "Sabar, Sacred Harp, Sanjo, Scrumpy and Western, Shan`ge, Son montuno, Sri lankan folk music, "
     "Sufi music, Thumri, Timbila, Urban folk, Vallenato"},
    // Country
    {15,
     "Acousticana, Alternative country, Australian country music, Bachata, Bakersfield sound, "
     "Bluegrass, Classic country, Country Gospel (Christian Country), Country music, Country-rap, "
     "Countrypolitan, Franco-country, Hillybilly music, Hiplife, Old time country, Outlaw country, "
     "Psychobilly, Truck-driving country"},
    // Classical
    {16,
     "Acapella, Barbershop music, Baroque music, Carnatic music, Classical music, "
     "Classical music era, Concert overture, Concerto, Concerto grosso, Hindustani classical music, "
     "Marga, Modern classical music, Mugam, Musiqi-e assil"},
    // Reggae
    {17, ""},
    // Soundtracks
    {18,
     "Filmi, Filmi-ghazal, Soundtrack"},
    // Children
    {19,
     "Disney"},
    // Compilations
    {20,
     "Bohemian Dub, De ascultat la servici, De codru, De dragoste, De jale, De pahar, Pagode, "
     "Paisley Underground, Palm wine, Palos, Panambih, Panchai baja, Panchavadyam"},
});

}  // namespace

// Bound after the map above because objects in one source file are initialised in order; moved
// before it, the reference would be taken from an unbuilt object. Initialisers in other source
// files may run earlier and must not count on it. The map is const, so look up with find or at, as
// operator[] does not compile. Names follow a comma and a space: cutting genre 18 at ',' gives
// "Filmi", " Filmi-ghazal" and " Soundtrack", so pieces need trimming before a comparison.
// SplitGenreText would also cut "Death/Doom" in two, since '/' is one of its separators.
const std::map<int, const char*>& kMusicGenreSynonyms = *music_genre_synonyms;

}  // namespace LURNA
