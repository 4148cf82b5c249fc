// The 1-based vector of byte strings.
//
// A bstringvector holds the lines of a text file's window, and the names and
// lines that readers, tables and reports collect.  It is 1-based and grows by
// a fixed rule like the other containers, but its capacity is a plain number
// (no views), it grows to 5 x capacity / 4 + 10, and its strings own heap
// texts: growing moves their buffers, never copies them, and release() can
// free the texts or leave them to another owner.  The array of capacity + 1
// string headers is counted in the calling thread's allocated bytes; the
// texts are not.
#pragma once

#include <cstdio>

#include "base/text/bstring.h"

// The 1-based, growable vector of byte strings.
class bstringvector {
public:
    // An empty vector.
    bstringvector() noexcept = default;
    // create(n, c).
    explicit bstringvector(int n, int c = -1) { create(n, c); }
    bstringvector(const bstringvector&) = delete;
    bstringvector& operator=(const bstringvector&) = delete;
    // Takes the other's strings; the other is left empty.
    bstringvector(bstringvector&& o) noexcept { move(o); }
    // Frees the texts and the array.
    ~bstringvector() { release(true); }

    // String i, 1 <= i <= capacity.
    bstring& operator[](int i);
    const bstring& operator[](int i) const;
    int count() const noexcept { return count_; }
    int capacity() const noexcept { return cap_; }

    // max(n, c) + 1 empty strings; capacity max(n, c), count n.  An array
    // still held is released (texts freed) first.
    void create(int n, int c = -1);
    // Sets the count, growing to max(n, c) by moving the strings into a new
    // array; never shrinks, and strings beyond a lowered count stay.
    void resize(int n, int c = -1);
    // Appends a copy of the text; returns the new count.
    int push_text(const char* s);
    // Appends a copy of the string; returns the new count.
    int push(const bstring& s);
    // Releases string i (1 <= i <= count) and moves the later ones down; other i: nothing.
    void remove(int i);
    // First index whose string equals s by casecmp (same length, letters
    // without case); 0 when none.
    int find_nocase(const bstring& s) const;
    // First index whose string equals s (same length and bytes); 0 when none.
    int find(const bstring& s) const;
    // Copies the other's strings 1..count and its count.
    void copy(const bstringvector& o);
    // Takes the other's array; the other is left empty.  This vector's own
    // strings are released first.
    void move(bstringvector& o) noexcept;
    // Frees the array.  With free_texts false the texts are left to the
    // holder of copied headers (the headers are emptied first).
    void release(bool free_texts = true) noexcept;

    // Removes the first string equal to s and returns the new count; count + 1 when none.
    int remove_value(const bstring& s);
    // The first string equal to s becomes empty (its buffer kept).
    void clear_string(const bstring& s);
    // Every string 1..count becomes a copy of s.
    void fill(const bstring& s);
    // Ascending order of bstring::compare (shorter first, then bytes).
    void sort();
    // Inserts a copy of s before the first greater string (sorted vector);
    // 0 when an equal string is present, else non-zero.
    int insert_sorted(const bstring& s);
    // Index of s; else s goes into the first empty string, else is appended.
    int enlist(const bstring& s);
    // Strings i and j exchange places (buffers move); nothing unless both are in 1..count and differ.
    void swap(int i, int j);
    // "\n        <title>\n", then "%5u | %s\n" per string.
    void print(FILE* f, const char* title) const;
    // prefix, "(%d,%d,%p)" with count, capacity and the array, then suffix or a newline.
    void dump(FILE* f, const char* prefix, const char* suffix) const;

private:
    // Grows the array to c, moving every string.
    void grow(int c);
    // Makes room for one more string and returns it.
    bstring& next_slot();

    bstring* data_ = nullptr;  // capacity + 1 strings; position 0 unused
    int count_ = 0;
    int cap_ = 0;
};
