// Post-step of the segmentation: every 4-connected region of labelled pixels
// is classified as a whole by its bright-weighted grey mean and painted into
// an augment image; the augment image and the grey input are written beside
// the label image.
#pragma once

#include <memory>
#include <string>

class SegmoraThreadParameters;

namespace SegmoraPostStep
{
// Threshold of a region's weighted grey mean.
constexpr float RegionThreshold = 160.0f;
// The suffixes of the two images written beside the label image.
constexpr const char* AugmentSuffix = "_AUGMENT.tif";
constexpr const char* HistogramAdjustmentSuffix = "_HIST_ADJUSTMENT.tif";

// The companion file of outputFile: its directory, "/", its base name and
// suffix; a path without a directory gives a name in the working
// directory.
std::string companionFileName(const std::string& outputFile, const std::string& suffix);
} // namespace SegmoraPostStep

// Runs the post-step on the record of params and writes the images ending
// "_AUGMENT.tif" and "_HIST_ADJUSTMENT.tif" with the suite's TIFF writer, in that
// order, each whole or not at all. 0 on success, -1 when the record holds no
// images or an image cannot be written whole (the file and the reason are
// logged; the next image is not tried).
int na(std::shared_ptr<SegmoraThreadParameters> params, const std::string& outputFile);
