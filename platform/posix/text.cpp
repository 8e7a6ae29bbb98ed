// Text services of the POSIX backend, on ICU: the code page of 8-bit texts,
// stepping through their characters, and case-insensitive comparison in
// the collation of the system locale, ordered as Windows' lstrcmpiA orders.
//
// One converter and one collator are kept for the process and guarded by
// a mutex; the conversion buffers are reused, so a comparison allocates
// nothing once the buffers have grown to the texts' size.
#include <langinfo.h>
#include <locale.h>

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>
#include <unicode/ucol.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "posix_env.h"

namespace platform {
namespace posix {

namespace {

constexpr UChar kReplacement = 0xFFFD;

// Longest text converted; longer ones are refused rather than overflowing
// ICU's 32-bit lengths.
constexpr size_t kMaxTextLength = static_cast<size_t>(INT32_MAX / 4);

struct TextState {
  std::mutex mutex;
  bool ready = false;
  std::string name;              // the code page as named by the host or the locale
  bool utf8 = true;              // UTF-8 needs no converter
  UConverter* converter = nullptr;
  UChar refused = 0;             // a character the converter has but Windows' table lacks
  // Opened on the first comparison: building it from its rules costs
  // more than a whole legend's texts take to convert.
  bool collatorOpened = false;
  UCollator* collator = nullptr;
  bool lossy = false;            // set by the callbacks during one conversion
  std::vector<UChar> left, right;
  // The two texts as the collator sees them (deferred characters taken
  // out, lower case) and their deferred characters (see below).
  std::vector<UChar> scratch, leftCollated, rightCollated;
  std::string leftDeferred, rightDeferred;
};

TextState& state() {
  // Never destroyed: the library may be called during static destruction.
  // Built in static storage, so that its first use needs no memory.
  alignas(TextState) static unsigned char storage[sizeof(TextState)];
  static TextState* const s = new (storage) TextState;
  return *s;
}

// Every byte sequence that does not decode becomes U+FFFD, whatever the
// converter's own substitute is, so that comparisons treat all of them
// alike.
void toUnicodeCallback(const void* context, UConverterToUnicodeArgs* args, const char*, int32_t,
                       UConverterCallbackReason reason, UErrorCode* err) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close or clone: nothing to do
  *static_cast<bool*>(const_cast<void*>(context)) = true;
  *err = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &kReplacement, 1, 0, err);
}

void fromUnicodeCallback(const void* context, UConverterFromUnicodeArgs* args,
                         const UChar* codeUnits, int32_t length, UChar32 codePoint,
                         UConverterCallbackReason reason, UErrorCode* err) {
  if (reason > UCNV_IRREGULAR) return;
  *static_cast<bool*>(const_cast<void*>(context)) = true;
  UCNV_FROM_U_CALLBACK_SUBSTITUTE(nullptr, args, codeUnits, length, codePoint, reason, err);
}

// Opens a converter for `name` with the callbacks above; null when ICU does
// not know the name. *isUtf8 tells whether it is UTF-8, *refused which
// character it has that Windows' table lacks (0: none).
UConverter* openConverter(TextState& s, const char* name, bool* isUtf8, UChar* refused) {
  char16_t lacking = 0;
  std::string converterName;
  try {
    converterName = converterOf(name, &lacking);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  *refused = static_cast<UChar>(lacking);
  UErrorCode err = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(converterName.c_str(), &err);
  if (U_FAILURE(err) || converter == nullptr) return nullptr;
  err = U_ZERO_ERROR;
  ucnv_setToUCallBack(converter, toUnicodeCallback, &s.lossy, nullptr, nullptr, &err);
  ucnv_setFromUCallBack(converter, fromUnicodeCallback, &s.lossy, nullptr, nullptr, &err);
  if (U_FAILURE(err)) {
    ucnv_close(converter);
    return nullptr;
  }
  *isUtf8 = ucnv_getType(converter) == UCNV_UTF8;
  return converter;
}

bool isCLocale(const std::string& name) {
  return name.empty() || name == "C" || name == "POSIX" || name.rfind("C.", 0) == 0;
}

// The ICU locale of the collation: the process's LC_COLLATE, or, while the
// process runs in the C locale, the locale the environment asks for (the
// system locale of the user); root when that is C as well.
std::string collationLocale() {
  std::string name;
  if (const char* current = ::setlocale(LC_COLLATE, nullptr)) name = current;
  if (isCLocale(name)) {
    name.clear();
    for (const char* variable : {"LC_ALL", "LC_COLLATE", "LANG"}) {
      const char* value = std::getenv(variable);
      if (value != nullptr && *value != '\0') {
        name = value;
        break;
      }
    }
  }
  if (isCLocale(name)) return std::string();
  size_t cut = name.find_first_of(".@");
  if (cut != std::string::npos) name.resize(cut);
  return name;
}

// ---- The collation.
//
// Windows compares in levels: letters, then accents, then width (letter
// case is ignored), and last the characters it passes over at first. The
// comparison here gets the first three from an ICU collator at tertiary
// strength on lower-cased text, and the last from a tail of its own:
//
// - Controls, apostrophes, hyphens and dashes are "deferred": they are
//   taken out of the text the collator sees and only decide between texts
//   that are otherwise equal ("coop" < "co-op" < "cooperate"). Between
//   such texts the one whose first deferred character stands later comes
//   first, then the lighter character.
// - The tailoring below puts spaces, punctuation and symbols in Windows'
//   order before the digits, makes the ligatures and sharp s equal to the
//   letters they stand for, and places a few letters and the accents as
//   Windows does; the locale's own tailoring follows it, so that the
//   order of each language's letters stays the locale's.
// - Scripts keep the common order (Latin, Greek, Cyrillic, ..., Han last),
//   also where the locale reorders them (Chinese puts Han first).

// The deferred characters, lightest first.
constexpr UChar kDeferred[] = {
    0x0001, 0x0002, 0x0003, 0x0004, 0x0005, 0x0006, 0x0007, 0x0008, 0x000E, 0x000F,
    0x0010, 0x0011, 0x0012, 0x0013, 0x0014, 0x0015, 0x0016, 0x0017, 0x0018, 0x0019,
    0x001A, 0x001B, 0x001C, 0x001D, 0x001E, 0x001F, 0x007F,
    0x0027,  // apostrophe
    0xFF07,  // full-width apostrophe
    0x002D,  // hyphen-minus
    0xFF0D,  // full-width hyphen-minus
    0x2013,  // en dash
    0x2014,  // em dash
    0xFE31,  // vertical em dash
};

constexpr UChar kIterationMark = 0x3005;

// Weight of a deferred character (1 upwards), 0 for any other. The
// printable ASCII characters but the apostrophe and the hyphen-minus, and
// everything between them and the en dash, are none: most characters of
// most texts are told at once.
int deferredWeight(UChar c) {
  if ((c >= 0x0020 && c < 0x007F && c != 0x0027 && c != 0x002D) || (c >= 0x0080 && c < 0x2013))
    return 0;
  for (size_t i = 0; i < sizeof kDeferred / sizeof kDeferred[0]; ++i)
    if (kDeferred[i] == c) return static_cast<int>(i) + 1;
  return 0;
}

// ICU collation rules, in ICU's syntax (characters as \u escapes).
const char kTailoring[] =
    // Letters and ligatures.
    "&ae=\\u00E6&oe=\\u0153&ss=\\u00DF&th=\\u00FE"
    "&c<<\\u2103&d<<\\u00F0&f<<\\u0192&g<<\\u0261&[before 1]o<\\u2116&[before 1]u<\\u2122"
    // The ordinal indicators come before every accented a and o: those
    // letters are listed in Windows' order, each as one weight.
    "&a<<\\u00AA<<\\u00E1<<\\u00E0<<\\u00E2<<\\u00E4<<\\u00E3<<\\u00E5"
    "&o<<\\u00BA<<\\u00F3<<\\u00F2<<\\u00F4<<\\u00F6<<\\u00F5<<\\u00F8"
    // Accents: acute, grave, circumflex, diaeresis, tilde, ring, caron,
    // macron.
    "&\\u0301<<\\u0300<<\\u0302<<\\u0308<<\\u0303<<\\u030A<<\\u030C<<\\u0304"
    // Short i is an accented i, as e with diaeresis is an accented e.
    "&\\u0438<<\\u0439"
    // Kana: small before full, katakana before hiragana, each voiced one
    // after its plain one.
    "&\\u30A1<<<\\u3041<<<\\u30A2<<<\\u3042&\\u30A3<<<\\u3043<<<\\u30A4<<<\\u3044"
    "&\\u30A5<<<\\u3045<<<\\u30A6<<<\\u3046<<\\u30F4"
    "&\\u30A7<<<\\u3047<<<\\u30A8<<<\\u3048&\\u30A9<<<\\u3049<<<\\u30AA<<<\\u304A"
    "&\\u30F5<<<\\u30AB<<<\\u304B<<\\u30AC<<<\\u304C&\\u30AD<<<\\u304D<<\\u30AE<<<\\u304E"
    "&\\u30AF<<<\\u304F<<\\u30B0<<<\\u3050&\\u30F6<<<\\u30B1<<<\\u3051<<\\u30B2<<<\\u3052"
    "&\\u30B3<<<\\u3053<<\\u30B4<<<\\u3054&\\u30B5<<<\\u3055<<\\u30B6<<<\\u3056"
    "&\\u30B7<<<\\u3057<<\\u30B8<<<\\u3058&\\u30B9<<<\\u3059<<\\u30BA<<<\\u305A"
    "&\\u30BB<<<\\u305B<<\\u30BC<<<\\u305C&\\u30BD<<<\\u305D<<\\u30BE<<<\\u305E"
    "&\\u30BF<<<\\u305F<<\\u30C0<<<\\u3060&\\u30C1<<<\\u3061<<\\u30C2<<<\\u3062"
    "&\\u30C3<<<\\u3063<<<\\u30C4<<<\\u3064<<\\u30C5<<<\\u3065"
    "&\\u30C6<<<\\u3066<<\\u30C7<<<\\u3067&\\u30C8<<<\\u3068<<\\u30C9<<<\\u3069"
    "&\\u30CA<<<\\u306A&\\u30CB<<<\\u306B&\\u30CC<<<\\u306C&\\u30CD<<<\\u306D"
    "&\\u30CE<<<\\u306E&\\u30CF<<<\\u306F<<\\u30D0<<<\\u3070<<\\u30D1<<<\\u3071"
    "&\\u30D2<<<\\u3072<<\\u30D3<<<\\u3073<<\\u30D4<<<\\u3074"
    "&\\u30D5<<<\\u3075<<\\u30D6<<<\\u3076<<\\u30D7<<<\\u3077"
    "&\\u30D8<<<\\u3078<<\\u30D9<<<\\u3079<<\\u30DA<<<\\u307A"
    "&\\u30DB<<<\\u307B<<\\u30DC<<<\\u307C<<\\u30DD<<<\\u307D&\\u30DE<<<\\u307E"
    "&\\u30DF<<<\\u307F&\\u30E0<<<\\u3080&\\u30E1<<<\\u3081&\\u30E2<<<\\u3082"
    "&\\u30E3<<<\\u3083<<<\\u30E4<<<\\u3084&\\u30E5<<<\\u3085<<<\\u30E6<<<\\u3086"
    "&\\u30E7<<<\\u3087<<<\\u30E8<<<\\u3088&\\u30E9<<<\\u3089&\\u30EA<<<\\u308A"
    "&\\u30EB<<<\\u308B&\\u30EC<<<\\u308C&\\u30ED<<<\\u308D"
    "&\\u30EE<<<\\u308E<<<\\u30EF<<<\\u308F&\\u30F0<<<\\u3090&\\u30F1<<<\\u3091"
    "&\\u30F2<<<\\u3092&\\u30F3<<<\\u3093"
    // Spaces, punctuation and symbols, all before the digits.
    "&[before 1]0<\\u0020<<<\\u3000<\\u00A0<\\u0009<\\u000A<\\u000B<\\u000C<\\u000D<\\u0021"
    "<<<\\uFF01<\\u0022<<<\\uFF02<\\u0023<<<\\uFF03"
    "<\\u0024<<<\\uFF04<\\u0025<<<\\uFF05<\\u0026<<<\\uFF06<\\u0028<<<\\uFF08<\\uFE35<\\u0029"
    "<<<\\uFF09<\\uFE36<\\u002A<<<\\uFF0A<<\\u02C9<\\u002C<<<\\uFF0C<\\u3001<\\u002E<<<\\uFF0E"
    "<\\u3002"
    "<\\u002F<<<\\uFF0F<\\u003A<<<\\uFF1A<\\u003B<<<\\uFF1B<\\u003F<<<\\uFF1F<\\u0040<<<\\uFF20"
    "<\\u005B<<<\\uFF3B<\\u005C<<<\\uFF3C<\\u005D<<<\\uFF3D<\\u005E=\\u02C6<<<\\uFF3E<\\u005F"
    "<<<\\uFF3F<\\u0060<<<\\uFF40<\\u007B<<<\\uFF5B<\\uFE37<\\u007C<<<\\uFF5C<\\u007D<<<\\uFF5D"
    "<\\uFE38<\\u007E<<<\\uFF5E<\\u00A1<\\u00A6<\\u00A8<\\u00AF<\\u00B4<\\u00B8<\\u00BF<\\u02DC"
    "<\\uFFE3"
    "<\\u02C7<\\u2016<\\u2018<\\u2019<\\u201A<\\u201C<\\u201D<\\u201E<\\u2039<\\u203A<\\u00A2"
    "<\\u00A3"
    "<\\u2032<<\\u2033<\\uFE33<\\uFE34<\\u3008<\\uFE3F<\\u3009<\\uFE40<\\u300A<<<\\uFFE0<\\uFE3D"
    "<<<\\uFFE1<\\u300B=\\u00A4<\\u00A5<\\u20AC<\\uFE3E<<<\\uFFE5<\\u300C<\\uFE41<\\u300D<\\uFE42"
    "<\\u300E<\\uFE43<\\u300F<\\uFE44<\\u3010<\\uFE3B<\\u3011<\\uFE3C<\\u3014<\\uFE39<\\u3015"
    "<\\uFE3A"
    "<\\u3016<\\u3017<\\u3003<\\u002B<<<\\uFF0B<\\u2299<\\u003C<<<\\uFF1C<<\\u226E<\\u003D"
    "<<<\\uFF1D"
    "<<\\u2260<\\u003E<<<\\uFF1E<<\\u226F<\\u00B1<\\u00AB<\\u00BB<\\u00D7<\\u00F7<\\u2208<\\u220F"
    "<\\u2211<\\u221A<\\u221D<\\u2220<\\u2225<\\u2227<\\u2228<\\u2229<\\u222A<\\u222B<\\u222E"
    "<\\u2234"
    "<\\u2235<\\u2236<\\u2237<\\u223D<\\u2248<\\u224C<\\u2261<\\u2264<\\u2265<\\u22A5<\\u2312"
    "<\\u25A0"
    "<<\\u25A1<\\u25B2<<\\u25B3<\\u25C6<<\\u25C7<\\u25CB<<\\u25CE<<\\u25CF<\\u2191<\\u2192<\\u2193"
    "<\\u2190<\\u2500<<\\u2501<<\\u2504<<\\u2505<<\\u2508<<\\u2509<\\u2502<<\\u2503<<\\u2506"
    "<<\\u2507"
    "<<\\u250A<<\\u250B<\\u250C<<\\u250D<<\\u250E<<\\u250F<\\u2510<<\\u2511<<\\u2512<<\\u2513"
    "<\\u2514"
    "<<\\u2515<<\\u2516<<\\u2517<\\u2518<<\\u2519<<\\u251A<<\\u251B<\\u251C<<\\u251D<<\\u251E"
    "<<\\u251F"
    "<<\\u2520<<\\u2521<<\\u2522<<\\u2523<\\u2524<<\\u2525<<\\u2526<<\\u2527<<\\u2528<<\\u2529"
    "<<\\u252A<<\\u252B<\\u252C<<\\u252D<<\\u252E<<\\u252F<<\\u2530<<\\u2531<<\\u2532<<\\u2533"
    "<\\u2534"
    "<<\\u2535<<\\u2536<<\\u2537<<\\u2538<<\\u2539<<\\u253A<<\\u253B<\\u253C<<\\u253D<<\\u253E"
    "<<\\u253F<<\\u2540<<\\u2541<<\\u2542<<\\u2543<<\\u2544<<\\u2545<<\\u2546<<\\u2547<<\\u2548"
    "<<\\u2549<<\\u254A<<\\u254B<\\u00A7<\\u00A9<\\u00AC<\\u00AE<\\u00B0<\\u00B5<\\u00B6<\\u00B7"
    "<\\u2026<\\u2020<\\u2021<\\u2022<\\u3013<\\u2606<\\u2605<\\u2640<\\u2642<\\u2030<\\u0081"
    "<<\\u008D"
    "<<\\u008F<<\\u0090<<\\u009D<\\u203B"
    // Digits and their variants; fractions between 0 and 1; numbers in
    // circles and brackets above 9 and Roman numerals after the digits.
    "&0<<<\\uFF10<\\u00BC<\\u00BD<\\u00BE"
    "&1<<<\\u00B9<<<\\uFF11<<<\\u2460<<\\u2474<<\\u2488"
    "&2<<<\\u00B2<<<\\uFF12<<<\\u2461<<\\u2475<<\\u2489"
    "&3<<<\\u00B3<<<\\uFF13<<<\\u2462<<\\u2476<<\\u248A"
    "&4<<<\\uFF14<<<\\u2463<<\\u2477<<\\u248B"
    "&5<<<\\uFF15<<<\\u2464<<\\u2478<<\\u248C"
    "&6<<<\\uFF16<<<\\u2465<<\\u2479<<\\u248D"
    "&7<<<\\uFF17<<<\\u2466<<\\u247A<<\\u248E"
    "&8<<<\\uFF18<<<\\u2467<<\\u247B<<\\u248F"
    "&9<<<\\uFF19<<<\\u2468<<\\u247C<<\\u2490<\\u2469<<\\u247D<<\\u2491<\\u247E<<\\u2492<\\u247F"
    "<<\\u2493<\\u2480<<\\u2494<\\u2481<<\\u2495<\\u2482<<\\u2496<\\u2483<<\\u2497<\\u2484<<\\u2498"
    "<\\u2485<<\\u2499<\\u2486<<\\u249A<\\u2487<<\\u249B<\\u2170=\\u2160<\\u2161=\\u2171<\\u2172"
    "=\\u2162<\\u2163=\\u2173<\\u2164=\\u2174<\\u2165=\\u2175<\\u2166=\\u2176<\\u2167=\\u2177"
    "<\\u2168"
    "=\\u2178<\\u2179=\\u2169<\\u216A=\\u217A<\\u216B=\\u217B<\\u221E";

// Follows the locale's rules, which may tailor these characters as the
// ideographs in them: the parenthesised ideographs and the iteration mark
// go after all of Han, each a letter of its own.
const char kIdeographSigns[] =
    "&[before 1][first trailing]<\\u3220<\\u3221<\\u3222<\\u3223<\\u3224<\\u3225<\\u3226<\\u3227"
    "<\\u3228"
    "<\\u3229<\\u3005";

// Follows the Chinese locale's own rules: Windows orders the pinyin
// letters as other accented letters, the plain one first, where the
// locale puts the first tone first and the plain letter last; and it
// knows no words.
const char kChineseLatin[] =
    "&a<<\\u00E1<<\\u00E0<<\\u01CE<<\\u0101<<\\u0251"
    "&e<<\\u00E9<<\\u00E8<<\\u00EA<<\\u011B<<\\u0113"
    "&i<<\\u00ED<<\\u00EC<<\\u01D0<<\\u012B"
    "&n<<\\u0144<<\\u0148"
    // The locale reads these words as wholes (chong qing, shen yang, zang
    // wen); Windows reads each character as it reads it alone.
    "&\\u91CD=\\u91CD\\u5E86/\\u5E86&\\u6C88=\\u6C88\\u9633/\\u9633&\\u85CF=\\u85CF\\u6587/\\u6587"
    "&o<<\\u00F3<<\\u00F2<<\\u01D2<<\\u014D"
    "&u<<\\u00FA<<\\u00F9<<\\u00FC<<\\u01D4<<\\u016B<<\\u01D8<<\\u01DC<<\\u01DA<<\\u01D6";

// Appends rules written as above to `out`: each \\uXXXX becomes that
// character, escaped with a backslash so that ICU takes it literally even
// where it is a space or syntax.
void appendRules(const char* text, std::vector<UChar>& out) {
  auto hex = [](char c) {
    return c <= '9' ? c - '0' : (c <= 'F' ? c - 'A' + 10 : c - 'a' + 10);
  };
  for (const char* p = text; *p != '\0';) {
    if (p[0] == '\\' && p[1] == 'u') {
      out.push_back(u'\\');
      out.push_back(
          static_cast<UChar>(hex(p[2]) << 12 | hex(p[3]) << 8 | hex(p[4]) << 4 | hex(p[5])));
      p += 6;
    } else {
      out.push_back(static_cast<UChar>(static_cast<unsigned char>(*p++)));
    }
  }
}

// Opens the collator for an ICU locale name ("" for the root): the
// tailoring above, the locale's own, then the ideograph signs (and, for
// Chinese, the pinyin letters). Null when ICU can build neither that nor
// a plain collator.
UCollator* openCollator(const std::string& locale) {
  UErrorCode err = U_ZERO_ERROR;
  UCollator* base = ucol_open(locale.c_str(), &err);
  if (U_FAILURE(err) || base == nullptr) {
    if (base != nullptr) ucol_close(base);
    err = U_ZERO_ERROR;
    base = ucol_open("", &err);
    if (U_FAILURE(err) || base == nullptr) return nullptr;
  }
  int32_t localeLength = 0;
  const UChar* localeRules = ucol_getRules(base, &localeLength);
  UCollator* collator = nullptr;
  try {
    std::vector<UChar> rules;
    appendRules(kTailoring, rules);
    rules.insert(rules.end(), localeRules, localeRules + localeLength);
    appendRules(kIdeographSigns, rules);
    if (locale.rfind("zh", 0) == 0) appendRules(kChineseLatin, rules);
    UParseError where;
    err = U_ZERO_ERROR;
    collator = ucol_openRules(rules.data(), static_cast<int32_t>(rules.size()),
                              UCOL_DEFAULT, UCOL_TERTIARY, &where, &err);
    if (U_FAILURE(err) && collator != nullptr) {
      ucol_close(collator);
      collator = nullptr;
    }
  } catch (const std::bad_alloc&) {
    collator = nullptr;
  }
  if (collator == nullptr) {
    // Without the tailoring the locale's collator still orders sensibly.
    collator = base;
  } else {
    ucol_close(base);
  }
  err = U_ZERO_ERROR;
  ucol_setStrength(collator, UCOL_TERTIARY);
  ucol_setAttribute(collator, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &err);
  ucol_setAttribute(collator, UCOL_NORMALIZATION_MODE, UCOL_ON, &err);
  const int32_t noReordering = UCOL_REORDER_CODE_NONE;
  ucol_setReorderCodes(collator, &noReordering, 1, &err);
  return collator;
}

void initialise(TextState& s) {
  if (s.ready) return;
  s.ready = true;
  // The code page of the process locale; the C locale names plain ASCII,
  // which UTF-8 extends, and a name ICU does not know also falls back to
  // UTF-8.
  std::string codeset;
  if (const char* c = ::nl_langinfo(CODESET)) codeset = c;
  s.name = "UTF-8";
  s.utf8 = true;
  if (!codeset.empty() && codeset != "ANSI_X3.4-1968" && codeset != "ASCII" &&
      codeset != "US-ASCII") {
    bool isUtf8 = false;
    UChar refused = 0;
    UConverter* converter = openConverter(s, codeset.c_str(), &isUtf8, &refused);
    if (converter != nullptr && !isUtf8) {
      s.converter = converter;
      s.refused = refused;
      s.utf8 = false;
      s.name = codeset;
    } else if (converter != nullptr) {
      ucnv_close(converter);
    }
  }
}

// The collator, opened on first use. The caller holds the mutex.
void openCollatorLocked(TextState& s) {
  if (s.collatorOpened) return;
  s.collatorOpened = true;
  s.collator = openCollator(collationLocale());
}

// Decodes a text of the current code page into `out` (not terminated);
// returns false when some bytes did not decode (they became U+FFFD).
// The caller holds the mutex.
bool decodeLocked(TextState& s, const char* text, size_t length, std::vector<UChar>& out,
                  int32_t* outLength) {
  *outLength = 0;
  if (length > kMaxTextLength) return false;
  int32_t n = static_cast<int32_t>(length);
  if (s.utf8) {
    // A UTF-8 byte sequence never needs more UTF-16 units than bytes.
    if (out.size() < length + 1) out.resize(length + 1);
    UErrorCode err = U_ZERO_ERROR;
    int32_t substitutions = 0;
    u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), outLength, text, n,
                         kReplacement, &substitutions, &err);
    if (U_FAILURE(err)) {
      *outLength = 0;
      return false;
    }
    return substitutions == 0;
  }
  // Two units per byte cover every double-byte and four-byte code page;
  // a rarer expansion grows the buffer once.
  if (out.size() < 2 * length + 2) out.resize(2 * length + 2);
  for (;;) {
    UErrorCode err = U_ZERO_ERROR;
    s.lossy = false;
    ucnv_resetToUnicode(s.converter);
    int32_t got = ucnv_toUChars(s.converter, out.data(), static_cast<int32_t>(out.size()), text,
                                n, &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<size_t>(got) + 1);
      continue;
    }
    if (U_FAILURE(err)) return false;
    *outLength = got;
    if (s.refused != 0) {
      for (int32_t i = 0; i < got; ++i) {
        if (out[static_cast<size_t>(i)] == s.refused) {
          out[static_cast<size_t>(i)] = kReplacement;
          s.lossy = true;
        }
      }
    }
    return !s.lossy;
  }
}

// Calls visit(start, length) for each character of `text` in the current
// code page. A sequence that does not decode is stepped over as one
// character of its own. The caller holds the mutex and has checked that
// the code page is not UTF-8.
template <typename Visit>
void forEachCharacterLocked(TextState& s, char* text, Visit visit) {
  const char* p = text;
  const char* end = text + std::strlen(text);
  ucnv_resetToUnicode(s.converter);
  while (p < end) {
    const char* start = p;
    UErrorCode err = U_ZERO_ERROR;
    ucnv_getNextUChar(s.converter, &p, end, &err);
    if (U_FAILURE(err) || p <= start) {
      p = start + 1;
      ucnv_resetToUnicode(s.converter);
    }
    if (!visit(text + (start - text), static_cast<size_t>(p - start))) return;
  }
}

// Makes the form of `text` that the collator compares: decoded into
// `decoded` (each iteration mark after a character replaced by that
// character), the deferred characters taken out and written to `deferred`
// (for each, in text order: its place as four bytes that compare smaller
// the later it stands, then its weight), the rest lower-cased into
// `collated` (not terminated, *length units). The caller holds the mutex.
void prepareLocked(TextState& s, const char* text, std::vector<UChar>& decoded,
                   std::vector<UChar>& collated, int32_t* length, std::string& deferred) {
  int32_t n = 0;
  decodeLocked(s, text, std::strlen(text), decoded, &n);
  deferred.clear();
  if (s.scratch.size() < static_cast<size_t>(n) + 1) s.scratch.resize(static_cast<size_t>(n) + 1);
  int32_t kept = 0;
  for (int32_t i = 0; i < n; ++i) {
    UChar c = decoded[static_cast<size_t>(i)];
    // The iteration mark stands for the character before it (a whole
    // character only; alone it is a sign of its own).
    if (c == kIterationMark && i > 0 && !U16_IS_SURROGATE(decoded[static_cast<size_t>(i) - 1])) {
      c = decoded[static_cast<size_t>(i) - 1];
      decoded[static_cast<size_t>(i)] = c;
    }
    const int weight = deferredWeight(c);
    if (weight == 0) {
      s.scratch[static_cast<size_t>(kept++)] = c;
      continue;
    }
    const uint32_t place = UINT32_MAX - static_cast<uint32_t>(i);
    deferred.push_back(static_cast<char>(place >> 24));
    deferred.push_back(static_cast<char>((place >> 16) & 0xFF));
    deferred.push_back(static_cast<char>((place >> 8) & 0xFF));
    deferred.push_back(static_cast<char>(place & 0xFF));
    deferred.push_back(static_cast<char>(weight));
  }
  // Lower case by the root rules, so that no language's special casing
  // (the Turkish dotless i) applies; sharp s stays one letter.
  if (collated.size() < static_cast<size_t>(kept) + 1)
    collated.resize(static_cast<size_t>(kept) + 1);
  for (;;) {
    UErrorCode err = U_ZERO_ERROR;
    int32_t got = u_strToLower(collated.data(), static_cast<int32_t>(collated.size()),
                               s.scratch.data(), kept, "", &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      collated.resize(static_cast<size_t>(got) + 1);
      continue;
    }
    if (U_FAILURE(err)) {
      // Cannot happen with a buffer this size; compare the text unchanged.
      u_memcpy(collated.data(), s.scratch.data(), kept);
      got = kept;
    }
    *length = got;
    return;
  }
}

}  // namespace

bool codePageIsUtf8() {
  TextState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  initialise(s);
  return s.utf8;
}

bool decodeToUtf8Unguarded(const char* text, size_t length, std::string* out);
bool encodeFromUtf8Unguarded(const std::string& utf8, std::string* out);

}  // namespace posix

void upperAscii(char* text) {
  if (text == nullptr) return;
  posix::TextState& s = posix::state();
  std::lock_guard<std::mutex> lock(s.mutex);
  posix::initialise(s);
  if (s.utf8) {
    // No byte of a multibyte UTF-8 character is below 0x80.
    for (char* p = text; *p != '\0'; ++p)
      if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    return;
  }
  // Only a letter that stands as a character of its own is changed; the
  // trail byte of a double-byte character may be in 'a'..'z' too.
  posix::forEachCharacterLocked(s, text, [](char* c, size_t length) {
    if (length == 1 && *c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
    return true;
  });
}

char* findCharacter(char* text, char ch) {
  if (text == nullptr) return nullptr;
  if (ch == '\0') return text + std::strlen(text);
  posix::TextState& s = posix::state();
  std::lock_guard<std::mutex> lock(s.mutex);
  posix::initialise(s);
  // In UTF-8 a byte below 0x80 is always a character of its own; a byte
  // above can only match inside a broken sequence, which also stands alone.
  if (s.utf8) return std::strchr(text, ch);
  char* found = nullptr;
  posix::forEachCharacterLocked(s, text, [&](char* c, size_t length) {
    if (length == 1 && *c == ch) {
      found = c;
      return false;
    }
    return true;
  });
  return found;
}

int compareTextNoCase(const char* a, const char* b) {
  if (a == nullptr) a = "";
  if (b == nullptr) b = "";
  posix::TextState& s = posix::state();
  std::lock_guard<std::mutex> lock(s.mutex);
  posix::initialise(s);
  posix::openCollatorLocked(s);
  int32_t la = 0, lb = 0;
  posix::prepareLocked(s, a, s.left, s.leftCollated, &la, s.leftDeferred);
  posix::prepareLocked(s, b, s.right, s.rightCollated, &lb, s.rightDeferred);
  int r = 0;
  if (s.collator == nullptr) {
    // No collator could be opened at all: fall back to code unit order of
    // the lower-cased texts, still a consistent order.
    r = u_strCompare(s.leftCollated.data(), la, s.rightCollated.data(), lb, false);
  } else {
    UCollationResult c =
        ucol_strcoll(s.collator, s.leftCollated.data(), la, s.rightCollated.data(), lb);
    r = c == UCOL_LESS ? -1 : (c == UCOL_GREATER ? 1 : 0);
  }
  if (r == 0) r = s.leftDeferred.compare(s.rightDeferred);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

bool collationKey(const char* text, std::string* key) {
  if (key == nullptr) return false;
  key->clear();
  if (text == nullptr) text = "";
  try {
    posix::TextState& s = posix::state();
    std::lock_guard<std::mutex> lock(s.mutex);
    posix::initialise(s);
    posix::openCollatorLocked(s);
    int32_t n = 0;
    posix::prepareLocked(s, text, s.left, s.leftCollated, &n, s.leftDeferred);
    const UChar* units = s.leftCollated.data();
    if (s.collator == nullptr) {
      // The order compareTextNoCase falls back to: the UTF-16 code units,
      // written big-endian so that bytes compare as the units do, then two
      // zero bytes (no unit is zero), then the deferred characters.
      key->reserve(2 * static_cast<size_t>(n) + 2 + s.leftDeferred.size());
      for (int32_t i = 0; i < n; ++i) {
        key->push_back(static_cast<char>(units[i] >> 8));
        key->push_back(static_cast<char>(units[i] & 0xFF));
      }
      key->append(2, '\0');
      key->append(s.leftDeferred);
      return true;
    }
    // ICU's sort keys compare bytewise exactly as ucol_strcoll compares
    // the strings, and hold no zero byte but the last: that zero parts the
    // collator's key from the deferred characters, so that the whole key
    // compares as compareTextNoCase does. The key is written straight into
    // the string, which is made large enough for most keys (and keeps that
    // room from call to call); ICU reports the length a key needs, so a
    // key that did not fit is made once more.
    size_t room = std::max<size_t>(key->capacity(), 4 * static_cast<size_t>(n) + 32);
    key->resize(room);
    int32_t need =
        ucol_getSortKey(s.collator, units, n, reinterpret_cast<uint8_t*>(&(*key)[0]),
                        static_cast<int32_t>(room));
    if (need > 0 && static_cast<size_t>(need) > room) {
      room = static_cast<size_t>(need);
      key->resize(room);
      need = ucol_getSortKey(s.collator, units, n, reinterpret_cast<uint8_t*>(&(*key)[0]),
                             static_cast<int32_t>(room));
    }
    if (need <= 0 || static_cast<size_t>(need) > room) {
      key->clear();
      return false;
    }
    key->resize(static_cast<size_t>(need));
    key->append(s.leftDeferred);
    return true;
  } catch (const std::bad_alloc&) {
    key->clear();
    return false;
  }
}

bool decodeToUtf8(const char* text, size_t length, std::string* out) {
  if (out == nullptr) return false;
  out->clear();
  if (text == nullptr) return length == 0;
  try {
    return posix::decodeToUtf8Unguarded(text, length, out);
  } catch (const std::bad_alloc&) {
    out->clear();
    return false;
  }
}

bool encodeFromUtf8(const std::string& utf8, std::string* out) {
  if (out == nullptr) return false;
  out->clear();
  try {
    return posix::encodeFromUtf8Unguarded(utf8, out);
  } catch (const std::bad_alloc&) {
    out->clear();
    return false;
  }
}

namespace posix {

// The conversions themselves; growing their buffers may throw, which the
// callers above turn into a failure.
bool decodeToUtf8Unguarded(const char* text, size_t length, std::string* out) {
  posix::TextState& s = posix::state();
  std::lock_guard<std::mutex> lock(s.mutex);
  posix::initialise(s);
  int32_t n = 0;
  bool exact = posix::decodeLocked(s, text, length, s.left, &n);
  if (length > posix::kMaxTextLength) return false;
  UErrorCode err = U_ZERO_ERROR;
  int32_t needed = 0;
  u_strToUTF8(nullptr, 0, &needed, s.left.data(), n, &err);
  if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return false;
  out->resize(static_cast<size_t>(needed));
  err = U_ZERO_ERROR;
  u_strToUTF8(needed > 0 ? &(*out)[0] : nullptr, needed, &needed, s.left.data(), n, &err);
  if (U_FAILURE(err)) {
    out->clear();
    return false;
  }
  return exact;
}

bool encodeFromUtf8Unguarded(const std::string& utf8, std::string* out) {
  if (utf8.size() > posix::kMaxTextLength) return false;
  posix::TextState& s = posix::state();
  std::lock_guard<std::mutex> lock(s.mutex);
  posix::initialise(s);
  // Decode the UTF-8 first: broken input is reported, never passed on.
  if (s.left.size() < utf8.size() + 1) s.left.resize(utf8.size() + 1);
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = 0, substitutions = 0;
  u_strFromUTF8WithSub(s.left.data(), static_cast<int32_t>(s.left.size()), &n, utf8.data(),
                       static_cast<int32_t>(utf8.size()), posix::kReplacement, &substitutions,
                       &err);
  if (U_FAILURE(err)) return false;
  if (s.utf8) {
    if (substitutions == 0) {
      *out = utf8;
      return true;
    }
    int32_t needed = 0;
    err = U_ZERO_ERROR;
    u_strToUTF8(nullptr, 0, &needed, s.left.data(), n, &err);
    out->resize(static_cast<size_t>(needed));
    err = U_ZERO_ERROR;
    u_strToUTF8(needed > 0 ? &(*out)[0] : nullptr, needed, &needed, s.left.data(), n, &err);
    return false;
  }
  // A character Windows' table lacks goes out as one the converter has
  // no bytes for either: substituted, and the text not exact.
  if (s.refused != 0) {
    for (int32_t i = 0; i < n; ++i) {
      if (s.left[static_cast<size_t>(i)] == s.refused) s.left[static_cast<size_t>(i)] = kReplacement;
    }
  }
  s.lossy = false;
  ucnv_resetFromUnicode(s.converter);
  err = U_ZERO_ERROR;
  int32_t needed = ucnv_fromUChars(s.converter, nullptr, 0, s.left.data(), n, &err);
  if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return false;
  out->resize(static_cast<size_t>(needed));
  s.lossy = false;
  ucnv_resetFromUnicode(s.converter);
  err = U_ZERO_ERROR;
  ucnv_fromUChars(s.converter, needed > 0 ? &(*out)[0] : nullptr, needed, s.left.data(), n,
                  &err);
  if (U_FAILURE(err) && err != U_STRING_NOT_TERMINATED_WARNING) {
    out->clear();
    return false;
  }
  return substitutions == 0 && !s.lossy;
}

// The code pages of Windows get the table Windows itself converts with, so
// that a name gives the same texts on both platforms: the names that the
// Windows backend takes for code pages 936 and 1252 go to ICU's converters
// made from Windows' own tables. ICU's 936 table has one mapping more than
// Windows': byte 0xFF as U+F8F5, which Windows refuses both ways; the
// callers refuse it too.
std::string converterOf(const char* name, char16_t* refused) {
  *refused = 0;
  static const char* const k936[] = {"GBK", "GB2312", "CP936", "MS936", "936", "windows-936"};
  static const char* const k1252[] = {"1252", "CP1252", "windows-1252", "LATIN1"};
  // ICU's comparison of converter names: letter case, '-' and '_' aside.
  for (const char* alias : k936) {
    if (ucnv_compareNames(name, alias) == 0) {
      *refused = 0xF8F5;
      return "windows-936-2000";
    }
  }
  for (const char* alias : k1252) {
    if (ucnv_compareNames(name, alias) == 0) return "windows-1252";
  }
  bool digits = *name != '\0';
  for (const char* p = name; *p != '\0' && digits; ++p) digits = *p >= '0' && *p <= '9';
  if (digits) {
    const std::string numbered = std::string("windows-") + name;
    UErrorCode err = U_ZERO_ERROR;
    ucnv_getAlias(numbered.c_str(), 0, &err);
    if (U_SUCCESS(err)) return numbered;
  }
  return name;
}

}  // namespace posix

std::string currentCodePage() {
  posix::TextState& s = posix::state();
  std::lock_guard<std::mutex> lock(s.mutex);
  posix::initialise(s);
  return s.name;
}

bool setCollationLocale(const char* name) {
  if (name == nullptr || *name == '\0') return false;
  // A locale name is letters, digits, '_', '-' and '@' keywords; the
  // code-set part of a POSIX name ("de_DE.UTF-8") says nothing here.
  std::string locale = name;
  const size_t dot = locale.find('.');
  if (dot != std::string::npos) {
    const size_t at = locale.find('@', dot);
    locale.erase(dot, at == std::string::npos ? std::string::npos : at - dot);
  }
  if (locale.empty()) return false;
  for (char c : locale) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-' || c == '@' || c == '=' || c == ';';
    if (!ok) return false;
  }
  posix::TextState& s = posix::state();
  std::lock_guard<std::mutex> lock(s.mutex);
  posix::initialise(s);
  // A name is taken when ICU has a collation for it or for its language
  // ("de_AT" has the German one); any other name would silently give the
  // root collation, and is refused. "root" names that one itself.
  const std::string language = locale.substr(0, locale.find_first_of("_-@"));
  bool known = locale == "root" || locale == "und";
  for (int32_t i = 0, n = ucol_countAvailable(); i < n && !known; ++i) {
    const char* available = ucol_getAvailable(i);
    known = available != nullptr && (language == available || locale == available);
  }
  if (!known) return false;
  // The same collator as the system locale's would get.
  UCollator* collator = posix::openCollator(locale == "und" ? std::string() : locale);
  if (collator == nullptr) return false;
  if (s.collator != nullptr) ucol_close(s.collator);
  s.collator = collator;
  s.collatorOpened = true;
  return true;
}

}  // namespace platform

extern "C" int platformSetCodePage(const char* name) {
  if (name == nullptr || *name == '\0') return 0;
  platform::posix::TextState& s = platform::posix::state();
  std::lock_guard<std::mutex> lock(s.mutex);
  platform::posix::initialise(s);
  bool isUtf8 = false;
  UChar refused = 0;
  UConverter* converter = platform::posix::openConverter(s, name, &isUtf8, &refused);
  if (converter == nullptr) return 0;
  // The name is taken first: without memory for it nothing changes.
  try {
    s.name = name;
  } catch (const std::bad_alloc&) {
    ucnv_close(converter);
    return 0;
  }
  if (s.converter != nullptr) ucnv_close(s.converter);
  if (isUtf8) {
    ucnv_close(converter);
    converter = nullptr;
  }
  s.converter = converter;
  s.refused = isUtf8 ? 0 : refused;
  s.utf8 = isUtf8;
  return 1;
}
