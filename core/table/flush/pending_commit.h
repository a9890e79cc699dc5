// A commit found pending in a table directory (file_commit.h): its journal
// ".orvala-commit" is there, so the commit passed its commit point and the
// new table is decided, but some of its steps may not have run (the
// process died, or a step failed). Until they have, the directory can mix
// old and new files: a table.dat that still describes the old rows over
// data files that already hold the new ones.
//
// Every open and every write of a table finishes such a commit first:
// - complete_pending_commit (before every flush and create) runs the
//   journal's steps again and removes the journal;
// - open_table_files (every Table::open) does the same; when the steps
//   cannot be run (a read-only file system, a directory or file the user
//   may not write) it reads the new table through the journal, writing
//   nothing: each file that the commit replaces is read from its temporary
//   (or from its own name once renamed), each patched file with the
//   patches laid over its bytes in memory, each removed file as absent.
// So an open sees exactly the old table or the new one, and a writer never
// builds on a view older than a committed flush.
//
// The committing process holds a lock (flock) on its journal from before
// the commit point until the journal is removed, and whoever completes a
// pending commit or reads through it holds that lock meanwhile. One who
// finds it taken waits until it is free (up to a minute; then the error
// says so), and then finds the journal gone when its commit has ended. So
// an open never runs the steps of a live commit under its feet, nor renames
// the temporaries of a commit that has not reached its commit point.
//
// A damaged journal (it fails its checksum or does not decode) is trusted
// only as far as the directory confirms it. It is completed when:
//   1. its steps still read whole (only the checksum fails), and
//   2. the bytes of every patch it holds are already in their file (a file
//      of the size the patch names, holding those bytes at its offset), and
//   3. every temporary ".orvala-new.*" of the directory is the temporary of
//      one of its renames, and each of its renames has its temporary or its
//      file in place.
// Patches run before any rename, and every temporary was whole and on disk
// before the commit point; so under these conditions the new table is
// whole once the remaining renames are made. They are made (in the
// journal's order: data files, then table.dat), the patches are not
// written again and the removals are skipped (their names are not
// trusted; a stale file harms nothing), and the journal is removed. This
// covers a journal damaged once every step had run, and one damaged before
// any rename of a commit whose patches were all made (or that had none).
// In every other case nothing shows which table is whole; nothing is
// changed and the error (committed) tells the user what to do: check the
// table's contents (or restore it from a copy), then remove the journal and
// the ".orvala-new.*" files beside it to keep the files as they are. Until
// then the table is neither opened nor flushed: it is never shown mixed.
#pragma once

#include <string>

#include "table/flush/file_commit.h"
#include "format/table_files.h"

namespace orvala {

// Completes the pending commit of `dir`, if its journal is there; true when
// one was completed. A journal that cannot be completed is an error, and is
// left in place.
CommitResult<bool> complete_pending_commit(const std::string& dir);

// The files of the table in `dir` for reading, after completing a pending
// commit; when it cannot be completed (any failure of its steps), the new
// table read through its journal (see above), which stays locked as long as
// the files are held. Errors: a damaged journal that cannot be completed, a
// journal that cannot be read, locked too long, or is not a regular file.
CommitResult<TableFiles> open_table_files(const std::string& dir);

// Removes the temporaries of commits that never reached their commit point
// (".orvala-new.*" and a journal that was never renamed in place). Call it
// after complete_pending_commit succeeded. Failures are ignored.
void remove_commit_leftovers(const std::string& dir);

}  // namespace orvala
