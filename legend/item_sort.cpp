// Sorting the order array by one of five keys, and the three pairwise
// comparators that define the result.
//
// The result is that of an exchange sort over the positions: for i from 0
// to last - 1 and j from i + 1 to last, the entries at i and j are swapped
// when the comparator of the key says so. That sort is not stable, and the
// order it leaves among equal keys is part of the result.
//
// Every comparator says "exchange" exactly when rank(A) > rank(B), for a
// rank of each position: the key's order in the chosen direction, items of
// types outside the type list after the listed ones, and positions without
// a live item last of all. sSortCLN computes those ranks once (a text's
// collation key once per distinct text) and hands them to
// exchange_order::permutation, which gives the exchange sort's permutation
// in about linear time.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <functional>
#include <vector>

#include "exchange_order.h"
#include "item_internal.h"
#include "legendkit/legend.h"
#include "platform/env.h"

namespace {

// The type list of key 2: three types, point, line, region.
int16_t kTypeRule[] = {3, CLN_PNT, CLN_LIN, CLN_REG};

// Ranks of the texts of the live positions: distinct texts are found first,
// each one's collation key is made once, and the keys are sorted. `texts`
// holds a view of each live position's text (empty views for the others,
// whose `live` entry is 0). Returns the number of distinct ranks; ranks of
// positions without a live item are left alone.
uint32_t textRanks(const std::vector<std::string_view>& texts, const std::vector<char>& live,
                   std::vector<uint32_t>* ranks) {
  const size_t n = texts.size();
  // Distinct texts by an open-addressing table of text numbers (0: free).
  size_t tableSize = 16;
  while (tableSize < 2 * n) tableSize *= 2;
  std::vector<uint32_t> table(tableSize, 0);
  const std::hash<std::string_view> hash;
  std::vector<std::string_view> distinct;
  distinct.reserve(n);
  std::vector<uint32_t> textId(n, 0);
  for (size_t p = 0; p < n; ++p) {
    if (!live[p]) continue;
    size_t at = hash(texts[p]) & (tableSize - 1);
    while (table[at] != 0 && distinct[table[at] - 1] != texts[p]) at = (at + 1) & (tableSize - 1);
    if (table[at] == 0) {
      distinct.push_back(texts[p]);
      table[at] = static_cast<uint32_t>(distinct.size());
    }
    textId[p] = table[at] - 1;
  }
  const size_t d = distinct.size();

  // The keys, end to end in one block; start[i] to start[i + 1] is the key
  // of distinct text i.
  std::string keys;
  keys.reserve(16 * d);
  std::vector<size_t> keyStart(d + 1, 0);
  bool keyed = true;
  {
    std::string key;
    char text[LEG_TEXT_SIZE];
    for (size_t i = 0; i < d; ++i) {
      std::memcpy(text, distinct[i].data(), distinct[i].size());
      text[distinct[i].size()] = '\0';
      if (!platform::collationKey(text, &key)) {
        keyed = false;
        break;
      }
      keys += key;
      keyStart[i + 1] = keys.size();
    }
  }

  std::vector<uint32_t> sorted(d);
  std::vector<uint32_t> rankOfText(d, 0);
  if (keyed) {
    auto keyOf = [&](uint32_t i) {
      return std::string_view(keys.data() + keyStart[i], keyStart[i + 1] - keyStart[i]);
    };
    // Sorted by 16 key bytes at a time, held inline as two big-endian
    // numbers (zero bytes past the end): first by bytes 0 to 15; then each
    // run of entries that agree there by the next 16 bytes, and so on, so
    // that a comparison reads the entries alone and each key's bytes are
    // fetched once per level, in sequence. Runs whose keys all end within
    // the bytes compared so far, and short runs, are finished by comparing
    // whole keys.
    struct Entry {
      uint64_t high, low;
      uint32_t id;
    };
    auto chunk = [](std::string_view key, size_t from) {
      uint64_t v = 0;
      for (size_t b = 0; b < 8; ++b) {
        const size_t at = from + b;
        v = (v << 8) | (at < key.size() ? static_cast<unsigned char>(key[at]) : 0u);
      }
      return v;
    };
    std::vector<Entry> entries(d);
    for (size_t i = 0; i < d; ++i) {
      const std::string_view k = keyOf(static_cast<uint32_t>(i));
      entries[i] = Entry{chunk(k, 0), chunk(k, 8), static_cast<uint32_t>(i)};
    }
    auto byChunks = [](const Entry& x, const Entry& y) {
      return x.high != y.high ? x.high < y.high : x.low < y.low;
    };
    auto byWholeKey = [&](const Entry& x, const Entry& y) { return keyOf(x.id) < keyOf(y.id); };
    constexpr size_t kShortRun = 8;
    struct Run {
      size_t begin, end, depth;  // entries [begin, end) agree on key bytes [0, depth)
    };
    std::vector<Run> runs;
    std::sort(entries.begin(), entries.end(), byChunks);
    runs.push_back(Run{0, d, 16});
    while (!runs.empty()) {
      const Run run = runs.back();
      runs.pop_back();
      for (size_t b = run.begin; b < run.end;) {
        size_t e = b + 1;
        while (e < run.end && !byChunks(entries[b], entries[e])) ++e;
        if (e - b > 1) {
          bool longer = false;
          for (size_t k = b; k < e && !longer; ++k) longer = keyOf(entries[k].id).size() > run.depth;
          if (!longer || e - b <= kShortRun) {
            std::sort(entries.begin() + static_cast<std::ptrdiff_t>(b),
                      entries.begin() + static_cast<std::ptrdiff_t>(e), byWholeKey);
          } else {
            for (size_t k = b; k < e; ++k) {
              const std::string_view key = keyOf(entries[k].id);
              entries[k].high = chunk(key, run.depth);
              entries[k].low = chunk(key, run.depth + 8);
            }
            std::sort(entries.begin() + static_cast<std::ptrdiff_t>(b),
                      entries.begin() + static_cast<std::ptrdiff_t>(e), byChunks);
            runs.push_back(Run{b, e, run.depth + 16});
          }
        }
        b = e;
      }
    }
    uint32_t rank = 0;
    for (size_t k = 0; k < d; ++k) {
      sorted[k] = entries[k].id;
      if (k > 0 && keyOf(sorted[k - 1]) != keyOf(sorted[k])) ++rank;
      rankOfText[sorted[k]] = rank;
    }
  } else {
    // Without keys the texts are compared pairwise, with the same result. A
    // merge sort stays within bounds even if the collation were not a
    // strict weak order.
    for (size_t i = 0; i < d; ++i) sorted[i] = static_cast<uint32_t>(i);
    std::vector<std::string> copies(distinct.begin(), distinct.end());
    auto order = [&](uint32_t x, uint32_t y) {
      return platform::compareTextNoCase(copies[x].c_str(), copies[y].c_str());
    };
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&order](uint32_t x, uint32_t y) { return order(x, y) < 0; });
    uint32_t rank = 0;
    for (size_t k = 0; k < d; ++k) {
      if (k > 0 && order(sorted[k - 1], sorted[k]) != 0) ++rank;
      rankOfText[sorted[k]] = rank;
    }
  }
  for (size_t p = 0; p < n; ++p)
    if (live[p]) (*ranks)[p] = rankOfText[textId[p]];
  return d == 0 ? 0 : rankOfText[sorted[d - 1]] + 1;
}

}  // namespace

// Whether the entries at positions `first` (A) and `second` (B) must be
// exchanged, comparing the primary (key 0) or secondary (key 1) text
// case-insensitively in the locale's collation.
int16_t MapLegend::SortItemByStr(int first, int second, int16_t key, int16_t ascending) {
  CLNSTRUCT* b = FindCLNItem(second);
  if (b == nullptr) return 0;
  CLNSTRUCT* a = FindCLNItem(first);
  if (a == nullptr) return 1;
  const char* fieldA = key == 1 ? a->headInfo.secondaryText : a->headInfo.primaryText;
  const char* fieldB = key == 1 ? b->headInfo.secondaryText : b->headInfo.primaryText;
  // Loaded headers may hold texts without a terminator: compare bounded
  // copies.
  char textA[LEG_TEXT_SIZE];
  char textB[LEG_TEXT_SIZE];
  legend_items::copyItemText(textA, fieldA);
  legend_items::copyItemText(textB, fieldB);
  if (ascending) return platform::compareTextNoCase(textA, textB) > 0 ? 1 : 0;
  return platform::compareTextNoCase(textB, textA) > 0 ? 1 : 0;
}

// The same for the item code (key 3, signed 32-bit) and the class code
// (key 4, unsigned 8-bit).
int16_t MapLegend::SortItemByInt(int first, int second, int16_t key, int16_t ascending) {
  CLNSTRUCT* b = FindCLNItem(second);
  if (b == nullptr) return 0;
  CLNSTRUCT* a = FindCLNItem(first);
  if (a == nullptr) return 1;
  int64_t valueA;
  int64_t valueB;
  if (key == 4) {
    valueA = a->headInfo.classCode;
    valueB = b->headInfo.classCode;
  } else {
    valueA = legend_items::readCode(a->headInfo.clnCode);
    valueB = legend_items::readCode(b->headInfo.clnCode);
  }
  if (ascending) return valueA > valueB ? 1 : 0;
  return valueB > valueA ? 1 : 0;
}

// The same for the item type by a list of types in order of precedence
// (element 0: their number). Types outside the list go after the listed
// ones in both directions.
int16_t MapLegend::SortItemByRule(int first, int second, int16_t* typeList, int16_t key,
                                  int16_t ascending) {
  (void)key;
  if (typeList == nullptr || typeList[0] <= 0) return 0;
  CLNSTRUCT* b = FindCLNItem(second);
  if (b == nullptr) return 0;
  CLNSTRUCT* a = FindCLNItem(first);
  if (a == nullptr) return 1;
  const int typeA = a->headInfo.clnType;
  const int typeB = b->headInfo.clnType;
  if (typeA == typeB) return 0;
  const int count = typeList[0];
  for (int k = 0; k < count; ++k) {
    const int t = typeList[ascending ? 1 + k : count - k];
    if (t == typeA) return 0;
    if (t == typeB) return 1;
  }
  return 0;
}

// Sorts the order array by key 0 (primary text), 1 (secondary text),
// 2 (type: point, line, region), 3 (item code) or 4 (class code);
// `ascending` nonzero for ascending. Positions without a live item end
// behind all live items. Returns 0 for an unknown key.
int16_t MapLegend::sSortCLN(int16_t key, int16_t ascending) {
  if (key < 0 || key > 4) return 0;
  const size_t n = orderArray.size();
  try {
    // Rank of each position in the chosen direction: a smaller rank goes
    // first. Positions without a live item get a rank above all others.
    std::vector<uint32_t> rank(n, 0);
    std::vector<char> live(n, 0);
    std::vector<const CLN_HEADINFO*> head(n, nullptr);
    // The slots lie far apart in memory: the ones a few positions ahead
    // are asked for early, so that the walk does not wait for each.
    constexpr size_t kAhead = 16;
    for (size_t p = 0; p < n; ++p) {
      if (p + kAhead < n) {
        const int32_t ahead = orderArray[p + kAhead];
        if (ahead >= 0 && static_cast<size_t>(ahead) < clnArray.size())
          legend_items::prefetch(&clnArray[static_cast<size_t>(ahead)].isValid);
      }
      CLNSTRUCT* slot = FindCLNItem(static_cast<int>(p));
      if (slot == nullptr) continue;
      live[p] = 1;
      head[p] = &slot->headInfo;
    }
    uint32_t liveRanks = 0;  // ranks 0 to liveRanks - 1 are those of live items
    if (key == 0 || key == 1) {
      // The texts are copied end to end into one block, read once from
      // the slots: every later step reads them from there, not from the
      // large slot table again.
      std::vector<size_t> textEnd(n, 0);
      std::string textBytes;
      textBytes.reserve(16 * n);
      for (size_t p = 0; p < n; ++p) {
        if (p + kAhead < n && head[p + kAhead] != nullptr)
          legend_items::prefetch(key == 1 ? head[p + kAhead]->secondaryText
                                      : head[p + kAhead]->primaryText);
        if (live[p]) {
          const char* field = key == 1 ? head[p]->secondaryText : head[p]->primaryText;
          textBytes.append(field, legend_items::textLength(field));
        }
        textEnd[p] = textBytes.size();
      }
      std::vector<std::string_view> texts(n);
      for (size_t p = 0, start = 0; p < n; start = textEnd[p], ++p) {
        if (live[p]) texts[p] = std::string_view(textBytes.data() + start, textEnd[p] - start);
      }
      liveRanks = textRanks(texts, live, &rank);
      if (!ascending)
        for (size_t p = 0; p < n; ++p)
          if (live[p]) rank[p] = liveRanks - 1 - rank[p];
    } else if (key == 2) {
      // Place in the type list in the walking direction; types outside the
      // list after every listed one.
      const int count = kTypeRule[0];
      liveRanks = static_cast<uint32_t>(count) + 1;
      for (size_t p = 0; p < n; ++p) {
        if (!live[p]) continue;
        uint32_t place = static_cast<uint32_t>(count);
        for (int k = 0; k < count; ++k) {
          if (kTypeRule[ascending ? 1 + k : count - k] == head[p]->clnType) {
            place = static_cast<uint32_t>(k);
            break;
          }
        }
        rank[p] = place;
      }
    } else if (key == 4) {
      liveRanks = 256;
      for (size_t p = 0; p < n; ++p)
        if (live[p]) rank[p] = ascending ? head[p]->classCode : 255u - head[p]->classCode;
    } else {
      // The signed code as an unsigned number of the same order, inverted
      // for descending.
      std::vector<uint32_t> codes;
      std::vector<uint32_t> livePositions;
      for (size_t p = 0; p < n; ++p) {
        if (!live[p]) continue;
        const uint32_t biased =
            static_cast<uint32_t>(legend_items::readCode(head[p]->clnCode)) ^ 0x80000000u;
        codes.push_back(ascending ? biased : ~biased);
        livePositions.push_back(static_cast<uint32_t>(p));
      }
      std::vector<uint32_t> codeRank;
      liveRanks = exchange_order::denseRanks(codes, &codeRank);
      for (size_t k = 0; k < livePositions.size(); ++k) rank[livePositions[k]] = codeRank[k];
    }
    for (size_t p = 0; p < n; ++p)
      if (!live[p]) rank[p] = liveRanks;

    const std::vector<uint32_t> from = exchange_order::permutation(rank, liveRanks + 1);
    std::vector<int32_t> sorted(n);
    for (size_t k = 0; k < n; ++k) sorted[k] = orderArray[from[k]];
    orderArray.swap(sorted);
  } catch (const std::bad_alloc&) {
    // Without scratch memory: the exchange sort itself, in place. Should
    // even a text comparison run out of memory, the order is left part
    // sorted (still every entry once) and the sort reports failure.
    const int last = static_cast<int>(n) - 1;
    try {
      for (int i = 0; i < last; ++i) {
        for (int j = i + 1; j <= last; ++j) {
          int16_t swap;
          if (key == 0 || key == 1)
            swap = SortItemByStr(i, j, key, ascending);
          else if (key == 2)
            swap = SortItemByRule(i, j, kTypeRule, key, ascending);
          else
            swap = SortItemByInt(i, j, key, ascending);
          if (swap) {
            std::swap(orderArray[static_cast<size_t>(i)], orderArray[static_cast<size_t>(j)]);
            changeFlag = 1;
          }
        }
      }
    } catch (const std::bad_alloc&) {
      return 0;
    }
  }
  changeFlag = 1;
  return 1;
}
