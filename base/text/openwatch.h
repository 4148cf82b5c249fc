// The watch on files a run is about to read.
//
// A run reads files the user may have open in an editor with changes not yet
// saved: an included script, a data table, a transfer file.  Just before each
// attempt to open such a file, its reader calls before_open with the path it
// is about to try; the run that is reading on this thread has made itself the
// thread's watch for the while (open_watch_scope), and its watch asks the
// window to save an editor page that holds the file.  A thread without a watch
// (hidden runs, tests, tools) reads the files as they are.
#pragma once

// What is told before a file is opened for reading.
class open_watch {
public:
    virtual ~open_watch();
    // The file at path (as the reader will try it: relative or absolute) is about to be opened.
    virtual void before_open(const char* path) = 0;
};

// Tells the calling thread's watch that path is about to be opened (no watch: nothing).
void before_open(const char* path);

// Makes a watch the calling thread's while the scope lives; the previous watch comes back after.
class open_watch_scope {
public:
    explicit open_watch_scope(open_watch* watch);
    ~open_watch_scope();
    open_watch_scope(const open_watch_scope&) = delete;
    open_watch_scope& operator=(const open_watch_scope&) = delete;

private:
    open_watch* previous_;
};
