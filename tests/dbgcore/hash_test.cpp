// The chained hash tables: bucket choice, growth and iteration order are
// observable by the debugger modules, so they are pinned exactly.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "dbgtracerhash.h"

namespace {

// Pins the hash table's growth, bucket choice and iteration order, along with what creating,
// deleting and freeing entries does. This wrapper initialises a table for one key type and deletes
// it at scope exit, so most tests need no cleanup of their own. Tests add keys through it, then
// read the table's fields directly or collect its keys in iteration order with the two helpers
// below. The expected orders depend on the hash function, the insertion order and the moment of
// growth together, so a change to one of them shows up here.
struct Table {
    CUt_HashTable t;
    explicit Table(unsigned int key_type) { CU_InitHashTable(&t, key_type); }
    ~Table() { CU_DeleteHashTable(&t); }
    CUt_HashEntry *add(const void *key, int *is_new = nullptr) {
        // The create call is always handed somewhere to store its flag; n takes it when the caller
        // does not ask.
        int n;
        return CU_CreateHashEntry(&t, key, is_new ? is_new : &n);
    }
};

std::vector<std::string> text_order(CUt_HashTable *t) {
    std::vector<std::string> keys;
    // The search record carries the position between calls, so each walk needs its own and it must
    // live as long as the loop.
    CUt_HashSearch search;
    for (CUt_HashEntry *e = CU_FirstHashEntry(t, &search); e; e = CU_NextHashEntry(&search))
        keys.push_back(CU_GetHashKey(e));
    return keys;
}

std::vector<int32_t> int_order(CUt_HashTable *t) {
    std::vector<int32_t> keys;
    CUt_HashSearch search;
    for (CUt_HashEntry *e = CU_FirstHashEntry(t, &search); e; e = CU_NextHashEntry(&search)) {
        int32_t k;
        // The key comes back as a char pointer, so its bytes are copied out rather than read
        // through an int32_t pointer.
        memcpy(&k, CU_GetHashKey(e), sizeof(k));
        keys.push_back(k);
    }
    return keys;
}

TEST(HashTable, NewTableShapeAndGrowthSteps) {
    Table table(CU_STRING_KEYS);
    CUt_HashTable &t = table.t;
    EXPECT_EQ(t.numBuckets, 4u);
    EXPECT_EQ(t.rebuildSize, 12u);
    EXPECT_EQ(t.downShift, 28);
    EXPECT_EQ(t.mask, 3);
    EXPECT_EQ(t.buckets, t.staticBuckets);
    // Growth comes when the entry count reaches rebuildSize, three per bucket. Eleven keys leave 4
    // buckets; the twelfth gives 16 and a new limit of 3 * 16 = 48, which the key k47 reaches in
    // turn. Each step multiplies the buckets by four, so the mask gains two bits (3 to 15) and
    // downShift falls by two (28 to 26).
    for (int i = 0; i < 11; i++) table.add(("k" + std::to_string(i)).c_str());
    EXPECT_EQ(t.numBuckets, 4u);
    table.add("k11");
    EXPECT_EQ(t.numBuckets, 16u);
    EXPECT_EQ(t.downShift, 26);
    EXPECT_EQ(t.mask, 15);
    EXPECT_EQ(t.rebuildSize, 48u);
    EXPECT_NE(t.buckets, t.staticBuckets);
    for (int i = 12; i < 47; i++) table.add(("k" + std::to_string(i)).c_str());
    EXPECT_EQ(t.numBuckets, 16u);
    table.add("k47");
    EXPECT_EQ(t.numBuckets, 64u);
    EXPECT_EQ(t.numEntries, 48u);
    for (int i = 0; i < 48; i++)
        EXPECT_NE(CU_FindHashEntry(&t, ("k" + std::to_string(i)).c_str()), nullptr) << i;
}

// The last argument is the bucket mask. With mask 3 there are four buckets, so "a", which is 97,
// lands in 97 & 3 = 1.
TEST(HashTable, BucketOfKeys) {
    struct Case {
        const char *key;
        unsigned int bucket;
    } cases[] = {{"a", 1}, {"ab", 3}, {"\xff", 3}, {"\x80", 0}};
    for (const Case &c : cases) EXPECT_EQ(CU_StringBucket(c.key, 3), c.bucket) << c.key;
    const unsigned char one[4] = {1, 0, 0, 0};
    // 28 and 3 are the downShift and mask of a new table, so these are the buckets the keys would
    // get before growth.
    EXPECT_EQ(CU_ArrayBucket(one, 4, 28, 3), 0u);
    const int32_t minus_one = -1;  // every byte 255 counts as -1: sum -4
    EXPECT_EQ(CU_ArrayBucket(&minus_one, 4, 28, 3), 3u);
}

TEST(HashTable, IterationOrderFollowsBucketsAndChainHeads) {
    Table table(CU_STRING_KEYS);
    // The letters are 97, 98, 99 and 101; masked with 3 they give 1, 2, 3 and 1, so only a and e
    // share a bucket.
    for (const char *k : {"a", "b", "c", "e"}) table.add(k);
    // Bucket 1 holds e then a (newest first), then b, then c.
    EXPECT_EQ(text_order(&table.t), (std::vector<std::string>{"e", "a", "b", "c"}));
}

TEST(HashTable, OrderAcrossGrowthWithTextKeys) {
    Table table(CU_STRING_KEYS);
    for (int i = 0; i < 11; i++) table.add(("k" + std::to_string(i)).c_str());
    // Within a chain newer keys come first, as in k8, k4, k0. The twelfth key below triggers the
    // rebuild, which moves entries one by one and can reverse neighbours: k10 stands before k1
    // here and after it below.
    EXPECT_EQ(text_order(&table.t), (std::vector<std::string>{"k10", "k9", "k5", "k1", "k6", "k2",
                                                              "k7", "k3", "k8", "k4", "k0"}));
    table.add("k11");
    EXPECT_EQ(text_order(&table.t), (std::vector<std::string>{"k0", "k1", "k10", "k2", "k11", "k3",
                                                              "k4", "k5", "k6", "k7", "k8", "k9"}));
}

TEST(HashTable, OrderAcrossGrowthWithByteKeys) {
    // A key type of 4 means keys are four raw bytes. The keys are the multiples of 7 from 0 to 70,
    // and 77 is the twelfth, which makes the table grow.
    Table table(4);
    for (int32_t i = 0; i < 11; i++) {
        int32_t key = i * 7;
        table.add(&key);
    }
    EXPECT_EQ(int_order(&table.t),
              (std::vector<int32_t>{42, 7, 0, 49, 14, 63, 56, 21, 70, 35, 28}));
    int32_t key = 77;
    table.add(&key);
    EXPECT_EQ(int_order(&table.t),
              (std::vector<int32_t>{0, 42, 77, 7, 49, 14, 56, 21, 63, 28, 35, 70}));
}

TEST(HashTable, CreateExistingKeyKeepsEntry) {
    struct Case {
        unsigned int key_type;
        const void *key;
    };
    const uint64_t pointer_key = 0x1234567890ULL;
    const char pair_key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    for (const Case &c :
         {Case{CU_STRING_KEYS, "name"}, Case{8, &pointer_key}, Case{16, pair_key}}) {
        Table table(c.key_type);
        int is_new = -1;
        CUt_HashEntry *first = table.add(c.key, &is_new);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(is_new, 1);
        EXPECT_EQ(CU_GetHashValue(first), nullptr);
        // The address only serves as a recognisable non-null value. The second create changes what
        // is_new holds but not its address, so the later check proves that the stored value
        // survived.
        CU_SetHashValue(first, &is_new);
        EXPECT_EQ(table.add(c.key, &is_new), first);
        EXPECT_EQ(is_new, 0);
        EXPECT_EQ(table.t.numEntries, 1u);
        EXPECT_EQ(CU_GetHashValue(first), &is_new);
        EXPECT_EQ(CU_FindHashEntry(&table.t, c.key), first);
    }
}

TEST(HashTable, ByteKeysCompareAllBytes) {
    Table table(16);
    char a[16] = {}, b[16] = {};
    // The keys differ only in their last byte, and both begin with a zero byte. A comparison that
    // stopped early, or treated them as text, would take them for the same key.
    b[15] = 1;
    table.add(a);
    EXPECT_EQ(CU_FindHashEntry(&table.t, b), nullptr);
    table.add(b);
    EXPECT_EQ(table.t.numEntries, 2u);
}

TEST(HashTable, DeletedTableFindsAndCreatesNothing) {
    Table table(CU_STRING_KEYS);
    // Twenty keys pass the limit of 12, so the table deleted here has outgrown its inline buckets.
    for (int i = 0; i < 20; i++) table.add(("x" + std::to_string(i)).c_str());
    // The wrapper's destructor deletes the table again at scope exit, so a second delete has to be
    // harmless.
    CU_DeleteHashTable(&table.t);
    int is_new = 0;
    EXPECT_EQ(CU_FindHashEntry(&table.t, "x1"), nullptr);
    EXPECT_EQ(CU_CreateHashEntry(&table.t, "x1", &is_new), nullptr);
    CUt_HashSearch search;
    EXPECT_EQ(CU_FirstHashEntry(&table.t, &search), nullptr);
}

TEST(HashTable, DeletingDuringIterationVisitsEachOnce) {
    Table table(CU_STRING_KEYS);
    const int n = 60;
    for (int i = 0; i < n; i++) table.add(("e" + std::to_string(i)).c_str());
    std::vector<int> seen(n, 0);
    CUt_HashSearch search;
    for (CUt_HashEntry *e = CU_FirstHashEntry(&table.t, &search); e;
         e = CU_NextHashEntry(&search)) {
        // The + 1 skips the letter, so "e12" counts at index 12. The key must be read before the
        // entry is deleted, and the search must already know its next entry by then, because e is
        // gone when the loop advances.
        seen[atoi(CU_GetHashKey(e) + 1)]++;
        CU_DeleteHashEntry(e);
    }
    for (int i = 0; i < n; i++) EXPECT_EQ(seen[i], 1) << i;
    EXPECT_EQ(table.t.numEntries, 0u);
}

TEST(HashTable, DeallocFreesClientData) {
    // A bare table is used because it ends with the dealloc call, which also frees the values,
    // instead of the wrapper's plain delete. The values come from strdup and so can be released
    // with free.
    CUt_HashTable t;
    CU_InitHashTable(&t, CU_STRING_KEYS);
    int is_new;
    for (const char *k : {"p", "q", "r"})
        CU_SetHashValue(CU_CreateHashEntry(&t, k, &is_new), strdup(k));
    // Removes the entry together with its string; p and r remain for the table-wide call.
    CU_DeallocHashEntry(CU_FindHashEntry(&t, "q"));
    EXPECT_EQ(t.numEntries, 2u);
    CU_DeallocHashTable(&t);  // leak checkers see the rest freed
}

TEST(HashTable, StatsText) {
    Table table(CU_STRING_KEYS);
    // Bucket 0 stays empty and the other three hold one entry each. Each key is found at the first
    // step of its chain, so the average distance is (1 + 1 + 1) / 3 = 1.0.
    for (const char *k : {"a", "b", "c"}) table.add(k);  // buckets 1, 2, 3
    char *stats = CU_HashStats(&table.t);
    ASSERT_NE(stats, nullptr);
    EXPECT_STREQ(stats,
                 "3 entries in table, 4 buckets\n"
                 "number of buckets with 0 entries: 1\n"
                 "number of buckets with 1 entries: 3\n"
                 "number of buckets with 2 entries: 0\n"
                 "number of buckets with 3 entries: 0\n"
                 "number of buckets with 4 entries: 0\n"
                 "number of buckets with 5 entries: 0\n"
                 "number of buckets with 6 entries: 0\n"
                 "number of buckets with 7 entries: 0\n"
                 "number of buckets with 8 entries: 0\n"
                 "number of buckets with 9 entries: 0\n"
                 "number of buckets with 10 or more entries: 0\n"
                 "average search distance for entry: 1.0");
    // The report is heap memory handed to the caller.
    free(stats);
}

}  // namespace
