// Chained hash table of the debugger modules: text keys or fixed-length byte
// keys copied into each entry, one client pointer per entry, four buckets
// inside the table record until the first growth, growth by a factor of four.
// Plain memory, no interpreter objects, no locking.
#ifndef TARV_DEBUG_DBGTRACERHASH_H
#define TARV_DEBUG_DBGTRACERHASH_H

#include <stddef.h>

#define CU_SMALL_HASH_TABLE 4
#define CU_STRING_KEYS 0

struct CUt_HashTable;

struct CUt_HashEntry {
    CUt_HashEntry *nextPtr;
    CUt_HashTable *tablePtr;
    CUt_HashEntry **bucketPtr;
    void *clientData;
    // The key, copied into the entry's own allocation (text with its zero
    // byte, or `keyType` bytes); aligned so that byte keys can be read whole.
    alignas(8) char key[8];
};

typedef CUt_HashEntry *(*CUt_HashFindProc)(CUt_HashTable *table, const void *key);
typedef CUt_HashEntry *(*CUt_HashCreateProc)(CUt_HashTable *table, const void *key, int *newPtr);

struct CUt_HashTable {
    CUt_HashEntry **buckets;
    CUt_HashEntry *staticBuckets[CU_SMALL_HASH_TABLE];
    unsigned int numBuckets;
    unsigned int numEntries;
    unsigned int rebuildSize;
    int downShift;
    int mask;
    unsigned int keyType;  // 0: text keys; else the byte length of every key
    CUt_HashFindProc findProc;
    CUt_HashCreateProc createProc;
};

struct CUt_HashSearch {
    CUt_HashTable *tablePtr;
    unsigned int nextIndex;
    CUt_HashEntry *nextEntryPtr;
};

CUt_HashTable *CU_InitHashTable(CUt_HashTable *table, unsigned int keyType) noexcept;
void CU_DeleteHashEntry(CUt_HashEntry *entry) noexcept;
void CU_DeallocHashEntry(CUt_HashEntry *entry) noexcept;
void CU_DeleteHashTable(CUt_HashTable *table) noexcept;
void CU_DeallocHashTable(CUt_HashTable *table) noexcept;
CUt_HashEntry *CU_FirstHashEntry(CUt_HashTable *table, CUt_HashSearch *search) noexcept;
CUt_HashEntry *CU_NextHashEntry(CUt_HashSearch *search) noexcept;
char *CU_HashStats(CUt_HashTable *table) noexcept;  // free() the result
void CU_RebuildTable(CUt_HashTable *table) noexcept;

CUt_HashEntry *CU_StringFind(CUt_HashTable *table, const void *key) noexcept;
CUt_HashEntry *CU_StringCreate(CUt_HashTable *table, const void *key, int *newPtr) noexcept;
CUt_HashEntry *CU_ArrayFind(CUt_HashTable *table, const void *key) noexcept;
CUt_HashEntry *CU_ArrayCreate(CUt_HashTable *table, const void *key, int *newPtr) noexcept;
CUt_HashEntry *CU_BogusFind(CUt_HashTable *table, const void *key) noexcept;
CUt_HashEntry *CU_BogusCreate(CUt_HashTable *table, const void *key, int *newPtr) noexcept;

// Bucket index of a key in a table of the given shape (exposed for tests).
unsigned int CU_StringBucket(const char *key, int mask) noexcept;
unsigned int CU_ArrayBucket(const void *key, unsigned int keyLen, int downShift, int mask) noexcept;

inline CUt_HashEntry *CU_FindHashEntry(CUt_HashTable *table, const void *key) noexcept {
    return table->findProc(table, key);
}
inline CUt_HashEntry *CU_CreateHashEntry(CUt_HashTable *table, const void *key,
                                         int *newPtr) noexcept {
    return table->createProc(table, key, newPtr);
}
inline void *CU_GetHashValue(CUt_HashEntry *entry) noexcept {
    return entry->clientData;
}
inline void CU_SetHashValue(CUt_HashEntry *entry, void *value) noexcept {
    entry->clientData = value;
}
inline const char *CU_GetHashKey(CUt_HashEntry *entry) noexcept {
    return entry->key;
}
inline const char *CU_GetHashKey(CUt_HashTable *, CUt_HashEntry *entry) noexcept {
    return entry->key;
}

#endif  // TARV_DEBUG_DBGTRACERHASH_H
