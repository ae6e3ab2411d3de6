#pragma once
// The commands: analyse a folder and show its groups, organise it into one folder per group, undo an
// organisation, compare two documents, or fetch the sentence model.
#include "tramelo/cli/arguments.hpp"
#include "tramelo/cli/io.hpp"

namespace tramelo::cli {

// Prints the result as text or JSON; changes nothing on disk. Returns the exit status; failures of the
// analysis are thrown.
int analyze_command(const Options& options, Io& io);

// Shows the groups and the plan, asks unless told --yes, executes it and reports what it did. Returns the
// exit status; failures of the analysis or of the execution as a whole are thrown.
int organize_command(const Options& options, Io& io);

// Reads the report (or journal) named, shows what undoing will do, asks unless told --yes, undoes and says
// what it did. Nothing to undo is a success that says so. Returns the exit status.
int undo_command(const Options& options, Io& io);

// Compares the text of two documents word by word and shows what changed, as text or JSON: 0 when nothing
// did, 1 when something did, 2 when a document cannot be read.
int diff_command(const Options& options, Io& io);

// Forgets the documents marked as not versions of each other in a folder, saying how many pairs went; the
// folder need not exist any more. Returns the exit status.
int forget_marks_command(const Options& options, Io& io);

// Fetches the sentence model into the hub cache, unless a usable copy is already on this machine; the only
// command that uses the network. Returns the exit status; failures of the download are thrown.
int download_model_command(const Options& options, Io& io);

}  // namespace tramelo::cli
