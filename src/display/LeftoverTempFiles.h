#pragma once
// Start-up's removal of the temporary files a crash in the middle of a save
// or of a trial record's write leaves beside "/cache/display.cfg" and
// "/cache/display.trial" (empty or whole, never renamed into place): on a
// small cache partition repeated crashes would fill it. Only names the atomic
// replace makes for those two files and for a save's marker
// ("/cache/display.cfg.pending") are removed; the marker itself is not one.

class LeftoverTempFiles {
  public:
    // Removes them, logging at info priority how many when there were any
    // (and a warning for any that could not be removed). How many were removed.
    static int removeAll();
};
