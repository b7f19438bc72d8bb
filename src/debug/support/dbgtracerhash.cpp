// Chained hash tables with text or fixed-length byte keys.
#include "dbgtracerhash.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Implements the hash table through two procedure pointers that initialization picks by key kind:
// text keys compared with strcmp, or fixed-length keys compared with memcmp. A creation looks
// through one bucket's chain first and inserts only when the key is absent; the insertion may then
// enlarge the bucket array and relink the entries. Entries themselves never move in memory, so
// pointers to them stay valid until they are deleted. Deleting the table swaps in procedures that
// find and create nothing, so it must be initialized again before it can hold entries.
constexpr int kRebuildMultiplier = 3;
constexpr intptr_t kRandomMultiplier = 1103515245;
constexpr size_t kStatsBufferSize = 900;
constexpr int kStatsChainLengths = 10;

// The key array is declared with 8 bytes but extends into the extra allocation. With 8-byte
// pointers the key starts at 32, so a 20-byte key takes 52 bytes, while a 2-byte key is raised to
// the full record size.
size_t entry_size(size_t key_bytes) {
    size_t size = offsetof(CUt_HashEntry, key) + key_bytes;
    return size < sizeof(CUt_HashEntry) ? sizeof(CUt_HashEntry) : size;
}

// Puts a new entry with a copy of the key at the head of its bucket.
CUt_HashEntry *insert_entry(CUt_HashTable *table, unsigned int index, const void *key,
                            size_t key_bytes) {
    CUt_HashEntry *entry = static_cast<CUt_HashEntry *>(malloc(entry_size(key_bytes)));
    if (!entry) return nullptr;
    memcpy(entry->key, key, key_bytes);
    entry->tablePtr = table;
    // The entry remembers its bucket slot, which lets unlink_entry start there without hashing the
    // key again.
    entry->bucketPtr = &table->buckets[index];
    entry->nextPtr = *entry->bucketPtr;
    entry->clientData = nullptr;
    *entry->bucketPtr = entry;
    table->numEntries++;
    // With the starting limit of 4 * 3 = 12, the twelfth entry triggers growth to 16 buckets and a
    // new limit of 48. Growth relinks the entry but keeps its address, so returning it afterwards
    // is valid.
    if (table->numEntries >= table->rebuildSize) CU_RebuildTable(table);
    return entry;
}

unsigned int bucket_of(CUt_HashTable *table, const CUt_HashEntry *entry) {
    if (table->keyType == CU_STRING_KEYS) return CU_StringBucket(entry->key, table->mask);
    return CU_ArrayBucket(entry->key, table->keyType, table->downShift, table->mask);
}

// With `free_values` set, each client pointer must be null or come from malloc, and no two entries
// may share one.
void delete_all_entries(CUt_HashTable *table, bool free_values) {
    for (unsigned int i = 0; i < table->numBuckets; i++) {
        CUt_HashEntry *entry = table->buckets[i];
        while (entry) {
            CUt_HashEntry *next = entry->nextPtr;
            if (free_values) free(entry->clientData);
            free(entry);
            entry = next;
        }
    }
    if (table->buckets != table->staticBuckets) free(table->buckets);
    table->buckets = table->staticBuckets;
    for (int i = 0; i < CU_SMALL_HASH_TABLE; i++) table->staticBuckets[i] = nullptr;
    // Zero buckets also makes a search over the deleted table end at once.
    table->numBuckets = 0;
    table->numEntries = 0;
    table->findProc = CU_BogusFind;
    table->createProc = CU_BogusCreate;
}

// Chains are singly linked, so this walks to the link that points at the entry. The entry must
// still be in its table, or the walk runs off the end of the chain.
void unlink_entry(CUt_HashEntry *entry) {
    CUt_HashEntry **link = entry->bucketPtr;
    while (*link != entry) link = &(*link)->nextPtr;
    *link = entry->nextPtr;
    entry->tablePtr->numEntries--;
}

}  // namespace

// Each step computes h * 9 plus the next byte, wrapping at 32 bits. For "ab" that is 97 * 9 + 98 =
// 971, which gives bucket 3 with mask 3 and bucket 11 with mask 15.
unsigned int CU_StringBucket(const char *key, int mask) noexcept {
    uint32_t h = 0;
    for (const signed char *p = reinterpret_cast<const signed char *>(key); *p; p++)
        h = h * 9 + static_cast<uint32_t>(static_cast<int32_t>(*p));
    return static_cast<unsigned int>(static_cast<int32_t>(h) & mask);
}

unsigned int CU_ArrayBucket(const void *key, unsigned int keyLen, int downShift,
                            int mask) noexcept {
    // Bytes are read as signed whatever the platform's plain char is. Being a sum, the result
    // ignores byte order, so keys that are permutations of each other share a bucket.
    const signed char *bytes = static_cast<const signed char *>(key);
    uint32_t sum = 0;
    for (unsigned int i = 0; i < keyLen; i++)
        sum += static_cast<uint32_t>(static_cast<int32_t>(bytes[i]));
    intptr_t wide = static_cast<int32_t>(sum);
    // The multiplication is done unsigned so that overflow wraps instead of being undefined. A
    // byte sum of 10 gives 11035152450, which shifted right by 28 is 41, and 41 & 3 selects bucket
    // 1.
    intptr_t product = static_cast<intptr_t>(static_cast<uintptr_t>(wide) *
                                             static_cast<uintptr_t>(kRandomMultiplier));
    return static_cast<unsigned int>((product >> downShift) & mask);
}

CUt_HashTable *CU_InitHashTable(CUt_HashTable *table, unsigned int keyType) noexcept {
    // The bucket pointer refers into the record itself, as do the entries' slot pointers, so a
    // table in use must not be copied or moved bytewise.
    table->buckets = table->staticBuckets;
    for (int i = 0; i < CU_SMALL_HASH_TABLE; i++) table->staticBuckets[i] = nullptr;
    table->numBuckets = CU_SMALL_HASH_TABLE;
    table->numEntries = 0;
    table->rebuildSize = CU_SMALL_HASH_TABLE * kRebuildMultiplier;
    table->downShift = 28;
    table->mask = 3;
    table->keyType = keyType;
    if (keyType == CU_STRING_KEYS) {
        table->findProc = CU_StringFind;
        table->createProc = CU_StringCreate;
    } else {
        table->findProc = CU_ArrayFind;
        table->createProc = CU_ArrayCreate;
    }
    return table;
}

CUt_HashEntry *CU_StringFind(CUt_HashTable *table, const void *key) noexcept {
    const char *text = static_cast<const char *>(key);
    for (CUt_HashEntry *e = table->buckets[CU_StringBucket(text, table->mask)]; e; e = e->nextPtr)
        if (strcmp(e->key, text) == 0) return e;
    return nullptr;
}

CUt_HashEntry *CU_StringCreate(CUt_HashTable *table, const void *key, int *newPtr) noexcept {
    const char *text = static_cast<const char *>(key);
    unsigned int index = CU_StringBucket(text, table->mask);
    for (CUt_HashEntry *e = table->buckets[index]; e; e = e->nextPtr) {
        if (strcmp(e->key, text) == 0) {
            *newPtr = 0;
            return e;
        }
    }
    *newPtr = 1;
    // The length includes the zero byte, which strcmp needs in the stored copy. A null result
    // means memory ran out, although *newPtr is already 1.
    return insert_entry(table, index, text, strlen(text) + 1);
}

CUt_HashEntry *CU_ArrayFind(CUt_HashTable *table, const void *key) noexcept {
    unsigned int index = CU_ArrayBucket(key, table->keyType, table->downShift, table->mask);
    for (CUt_HashEntry *e = table->buckets[index]; e; e = e->nextPtr)
        if (memcmp(e->key, key, table->keyType) == 0) return e;
    return nullptr;
}

CUt_HashEntry *CU_ArrayCreate(CUt_HashTable *table, const void *key, int *newPtr) noexcept {
    unsigned int index = CU_ArrayBucket(key, table->keyType, table->downShift, table->mask);
    for (CUt_HashEntry *e = table->buckets[index]; e; e = e->nextPtr) {
        if (memcmp(e->key, key, table->keyType) == 0) {
            *newPtr = 0;
            return e;
        }
    }
    *newPtr = 1;
    return insert_entry(table, index, key, table->keyType);
}

CUt_HashEntry *CU_BogusFind(CUt_HashTable *, const void *) noexcept {
    return nullptr;
}

CUt_HashEntry *CU_BogusCreate(CUt_HashTable *, const void *, int *) noexcept {
    return nullptr;
}

void CU_DeleteHashEntry(CUt_HashEntry *entry) noexcept {
    unlink_entry(entry);
    free(entry);
}

void CU_DeallocHashEntry(CUt_HashEntry *entry) noexcept {
    unlink_entry(entry);
    free(entry->clientData);
    free(entry);
}

void CU_DeleteHashTable(CUt_HashTable *table) noexcept {
    delete_all_entries(table, false);
}

void CU_DeallocHashTable(CUt_HashTable *table) noexcept {
    delete_all_entries(table, true);
}

CUt_HashEntry *CU_FirstHashEntry(CUt_HashTable *table, CUt_HashSearch *search) noexcept {
    search->tablePtr = table;
    search->nextIndex = 0;
    search->nextEntryPtr = nullptr;
    return CU_NextHashEntry(search);
}

CUt_HashEntry *CU_NextHashEntry(CUt_HashSearch *search) noexcept {
    CUt_HashTable *table = search->tablePtr;
    while (!search->nextEntryPtr) {
        if (search->nextIndex >= table->numBuckets) return nullptr;
        search->nextEntryPtr = table->buckets[search->nextIndex++];
    }
    CUt_HashEntry *entry = search->nextEntryPtr;
    // The successor is saved before the entry is handed out, so the caller may delete the returned
    // entry and go on. Insertions during a search can trigger a rebuild, which relinks chains and
    // may make the search skip or repeat entries.
    search->nextEntryPtr = entry->nextPtr;
    return entry;
}

void CU_RebuildTable(CUt_HashTable *table) noexcept {
    unsigned int old_size = table->numBuckets;
    CUt_HashEntry **old_buckets = table->buckets;
    CUt_HashEntry **buckets = static_cast<CUt_HashEntry **>(
        calloc(static_cast<size_t>(old_size) * 4, sizeof(CUt_HashEntry *)));
    if (!buckets) return;  // stays as it is; a later insertion tries again
    table->buckets = buckets;
    table->numBuckets = old_size * 4;
    table->rebuildSize *= 4;
    // Shift and mask change together: two fewer bits shifted out, two more bits kept, as in 28 and
    // 3 becoming 26 and 15. Both must be set before bucket_of is called below.
    table->downShift -= 2;
    table->mask = (table->mask << 2) + 3;
    for (unsigned int i = 0; i < old_size; i++) {
        CUt_HashEntry *entry = old_buckets[i];
        while (entry) {
            // Relinking overwrites nextPtr, so the rest of the old chain is saved first.
            CUt_HashEntry *next = entry->nextPtr;
            unsigned int index = bucket_of(table, entry);
            entry->bucketPtr = &buckets[index];
            entry->nextPtr = buckets[index];
            buckets[index] = entry;
            entry = next;
        }
    }
    // The first bucket array is part of the table record and must not be freed.
    if (old_buckets != table->staticBuckets) free(old_buckets);
}

char *CU_HashStats(CUt_HashTable *table) noexcept {
    char *result = static_cast<char *>(malloc(kStatsBufferSize));
    if (!result) return nullptr;
    int count[kStatsChainLengths] = {};
    int overflow = 0;
    double average = 0.0;
    for (unsigned int i = 0; i < table->numBuckets; i++) {
        int length = 0;
        for (CUt_HashEntry *e = table->buckets[i]; e; e = e->nextPtr) length++;
        if (length < kStatsChainLengths)
            count[length]++;
        else
            overflow++;
        // A chain of length n holds n / numEntries of the entries, found after (n + 1) / 2 steps
        // on average. Chains of 1 and 3 give 0.25 * 1 + 0.75 * 2 = 1.75. The test avoids dividing
        // by zero in an empty table.
        if (table->numEntries)
            average += (static_cast<double>(length) / table->numEntries) * (length + 1.0) / 2.0;
    }
    // snprintf returns the length it wanted, which can exceed the space, so `used` is compared
    // with the buffer size before each further subtraction.
    size_t used = static_cast<size_t>(
        snprintf(result, kStatsBufferSize, "%d entries in table, %d buckets\n",
                 static_cast<int>(table->numEntries), static_cast<int>(table->numBuckets)));
    for (int i = 0; i < kStatsChainLengths && used < kStatsBufferSize; i++)
        used +=
            static_cast<size_t>(snprintf(result + used, kStatsBufferSize - used,
                                         "number of buckets with %d entries: %d\n", i, count[i]));
    if (used < kStatsBufferSize)
        used += static_cast<size_t>(snprintf(result + used, kStatsBufferSize - used,
                                             "number of buckets with %d or more entries: %d\n",
                                             kStatsChainLengths, overflow));
    if (used < kStatsBufferSize)
        snprintf(result + used, kStatsBufferSize - used, "average search distance for entry: %.1f",
                 average);
    return result;
}
