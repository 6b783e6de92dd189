#include "driver/job_drawing_state.h"

#include "driver/driver_guard.h"
#include "driver/job_output.h"

JobDrawingState::JobDrawingState(JobOutput* output)
    : output_(output ? output : GetDriverJobOutput()), blits_(output_) {}

void JobDrawingState::Reset() {
  jobId_ = 0;
  document_ = nullptr;
  page_ = nullptr;
  canvas_ = nullptr;
  pageCounter_ = 0;
  outputFailed_ = false;
  state_ = RopState::kIdle;
  awaitingRecord_ = false;
  revertState_ = RopState::kIdle;
  policy_.families.clear();
  policy_.mode = 0;
  imageA_.Reset();
  imageB_.Reset();
  blits_.Reset();
  xorFills_.Reset();
}

void JobDrawingState::ClearRopState() {
  state_ = RopState::kIdle;
  awaitingRecord_ = false;
}

// --- Writing what is held ----------------------------------------------------------

void JobDrawingState::FlushCurrent() {
  if (blits_.TakeCurrent(&imageA_)) output_->DrawImage(canvas_, &imageA_);
  imageA_.Reset();
  blits_.ShrinkBuffer();
  xorFills_.Reset();
  // Nothing is held any more: a record that does not come leaves no sequence.
  revertState_ = RopState::kIdle;
}

void JobDrawingState::WritePendingImage() {
  state_ = RopState::kDrawNext;
  FlushCurrent();
}

void JobDrawingState::WritePendingMaskedImage() {
  if (!blits_.HasPair()) return;
  if (blits_.TakePair(&imageA_, &imageB_)) {
    imageB_.bitmap.isMask = 1;
    output_->DrawMaskedImage(canvas_, &imageA_, &imageB_);
  }
  imageA_.Reset();
  imageB_.Reset();
  blits_.ClearPair();
}

void JobDrawingState::DiscardPending(bool all) {
  if (all) WritePendingMaskedImage();
  imageA_.Reset();
  imageB_.Reset();
  blits_.ClearSlots(all);
}

bool JobDrawingState::TakeFillParts(BrushFill* out) { return blits_.TakeFill(out); }

void JobDrawingState::FinishRecord(bool held) {
  if (!held && awaitingRecord_) state_ = revertState_;
  awaitingRecord_ = false;
}

// --- Flush ------------------------------------------------------------------------

bool JobDrawingState::Flush(u32 kind, const u32 arguments[3]) {
  return CallGuarded(false, [&] {
    // The last call's record never came: its sequence did not begin.
    FinishRecord(false);
    const u32 a0 = arguments ? arguments[0] : 0;
    const u32 a1 = arguments ? arguments[1] : 0;
    const u32 a2 = arguments ? arguments[2] : 0;
    revertState_ = state_;
    const bool record = FlushKind(kind, a0, a1, a2);
    if (!record) {
      if (state_ == RopState::kDrawNext) state_ = RopState::kIdle;
    } else if (kind != kDrawPageEnd) {
      awaitingRecord_ = true;
    }
    return record;
  });
}

bool JobDrawingState::FlushKind(u32 kind, u32 rop4, u32 format, u32 mix) {
  // A pending masked image is written before any other drawing; SRCINVERT
  // and SRCAND blits may be the next band of it.
  if (!(kind == kDrawBitBlt && (rop4 == kRopSrcInvert || rop4 == kRopSrcAnd))) WritePendingMaskedImage();
  switch (kind) {
    case kDrawPageEnd: {
      // Everything is written; held XOR fills stay for a clip that may come.
      state_ = RopState::kIdle;
      if (blits_.TakeCurrent(&imageA_)) output_->DrawImage(canvas_, &imageA_);
      imageA_.Reset();
      blits_.ShrinkBuffer();
      blits_.ClearPair();
      return true;
    }
    case kDrawBitBlt:
      return StepRopSequence(rop4);
    case kDrawStretchBlt:
      if (format == BMF_16BPP) {
        // GDI converts the source and calls again.
        state_ = RopState::kIdle;
        return false;
      }
      break;
    case kDrawStrokePath:
      state_ = RopState::kDrawNext;
      FlushCurrent();
      return mix != kMixNop;
    case kDrawFillPath:
      return FlushFillPath(mix);
    default:
      break;
  }
  state_ = RopState::kDrawNext;
  FlushCurrent();
  return true;
}

bool JobDrawingState::FlushFillPath(u32 mix) {
  switch (state_) {
    case RopState::kPatInvert:
      state_ = RopState::kPatInvertShape;
      return true;
    case RopState::kSrcInvert:
      state_ = RopState::kSrcInvertShape;
      return true;
    case RopState::kXorFills:
      if (mix == kMixXorPen) return true;
      if (mix == kMixMaskPen) {
        state_ = RopState::kXorClip;
        return true;
      }
      WritePendingImage();
      return mix != kMixNop;
    case RopState::kXorClip:
    case RopState::kXorDrawing:
      if (mix == kMixXorPen) {
        state_ = RopState::kXorDrawing;
        return true;
      }
      WritePendingImage();
      return mix != kMixNop;
    default:
      state_ = RopState::kDrawNext;
      FlushCurrent();
      if (mix == kMixNop) return false;
      if (mix == kMixXorPen) state_ = RopState::kXorFills;
      return true;
  }
}

// --- Blits ------------------------------------------------------------------------

bool JobDrawingState::RestartWith(u32 rop4) {
  WritePendingMaskedImage();
  WritePendingImage();
  state_ = RopState::kIdle;
  return StepRopSequence(rop4);
}

bool JobDrawingState::StepRopSequence(u32 rop4) {
  switch (state_) {
    case RopState::kIdle:
      switch (rop4) {
        case kRopSrcAnd: state_ = RopState::kSrcAnd; break;
        case kRopPatInvert: state_ = RopState::kPatInvert; break;
        case kRopSrcInvert: state_ = RopState::kSrcInvert; break;
        case kRopBrushWhereBlack: state_ = RopState::kBrushWhereBlack; break;
        default: WritePendingImage(); break;
      }
      return true;
    case RopState::kPatInvert:
      if (rop4 == kRopPatAnd) {
        state_ = RopState::kPatInvertPatAnd;
        return true;
      }
      if (rop4 == kRopSrcAnd) {
        state_ = RopState::kPatInvertSrcAnd;
        return true;
      }
      return RestartWith(rop4);
    case RopState::kPatInvertShape:
    case RopState::kPatInvertPatAnd:
    case RopState::kPatInvertSrcAnd:
      if (rop4 != kRopPatInvert) return RestartWith(rop4);
      // The closing PATINVERT undoes the first on a raster: not drawn.
      DiscardPending(true);
      state_ = RopState::kIdle;
      return false;
    case RopState::kSrcInvert:
      if (rop4 == kRopSrcAnd) {
        state_ = RopState::kMergingMask;
        return true;
      }
      return RestartWith(rop4);
    case RopState::kSrcInvertShape:
    case RopState::kMergingMask:
      if (rop4 != kRopSrcInvert) return RestartWith(rop4);
      // The closing SRCINVERT: the pair (if any) stays for the next band.
      DiscardPending(false);
      state_ = RopState::kIdle;
      return false;
    case RopState::kSrcAnd:
      if (rop4 == kRopSrcInvert) {
        state_ = RopState::kSrcAndInvert;
        return true;
      }
      if (rop4 == kRopSrcPaint) {
        state_ = RopState::kSrcAndPaint;
        return true;
      }
      return RestartWith(rop4);
    case RopState::kXorFills:
    case RopState::kXorClip:
    case RopState::kXorDrawing:
    case RopState::kBrushWhereBlack:
      // A blit ends the path idiom: it is drawn, not swallowed.
      return RestartWith(rop4);
    case RopState::kDrawNext:
    case RopState::kPatInvertDone:
    case RopState::kSrcInvertDone:
    case RopState::kSrcAndInvert:
    case RopState::kSrcAndPaint:
      return true;
  }
  return true;
}

bool JobDrawingState::QueueImage(u32 kind, const BlitArguments* arguments, PendingImage* image,
                                 bool record) {
  return CallGuarded(false, [&] {
    bool held = false;
    bool answer = false;
    if (!record || !image) {
      FinishRecord(false);
      return false;
    }
    if (kind == kDrawStretchBlt || kind == kDrawCopyBits) {
      if (state_ == RopState::kDrawNext) {
        answer = output_->DrawImage(canvas_, image);
        state_ = RopState::kIdle;
        held = true;
      }
      FinishRecord(held);
      return answer;
    }
    if (kind != kDrawBitBlt) {
      FinishRecord(false);
      return false;
    }
    switch (state_) {
      case RopState::kDrawNext:
        answer = output_->DrawImage(canvas_, image);
        state_ = RopState::kIdle;
        held = true;
        break;
      case RopState::kPatInvert:
      case RopState::kSrcAnd:
        DiscardPending(true);
        held = answer = arguments && blits_.StoreBlit(*arguments);
        break;
      case RopState::kSrcInvert:
        DiscardPending(false);  // a pending pair may be continued by this band
        held = answer = arguments && blits_.StoreBlit(*arguments);
        break;
      case RopState::kPatInvertDone:
        DiscardPending(true);
        state_ = RopState::kIdle;
        held = answer = true;
        break;
      case RopState::kSrcInvertDone:
        DiscardPending(false);
        state_ = RopState::kIdle;
        held = answer = true;
        break;
      case RopState::kMergingMask:
        held = true;
        if (arguments && blits_.MergeMask(*arguments)) {
          answer = true;
          break;
        }
        if (arguments && blits_.HasPair()) {
          // A band that does not continue the pair: the pair is done.
          WritePendingMaskedImage();
          if (blits_.MergeMask(*arguments)) {
            answer = true;
            break;
          }
        }
        if (blits_.TakeCurrent(&imageA_)) {
          image->bitmap.isMask = 1;
          answer = output_->DrawMaskedImage(canvas_, &imageA_, image);
        }
        DiscardPending(true);
        break;
      case RopState::kSrcAndInvert:
      case RopState::kSrcAndPaint:
        answer = true;
        if (blits_.TakeCurrent(&imageA_)) {
          imageA_.bitmap.isMask = 1;
          answer = output_->DrawMaskedImage(canvas_, image, &imageA_);
        }
        DiscardPending(true);
        state_ = RopState::kIdle;
        held = true;
        break;
      case RopState::kPatInvertSrcAnd: {
        BrushFill fill;
        PendingImage stencil;
        if (TakeFillParts(&fill) && MakeStencilImage(*image, fill, &stencil)) {
          answer = output_->DrawImage(canvas_, &stencil);
        }
        held = true;  // the closing PATINVERT is still to come
        break;
      }
      case RopState::kBrushWhereBlack: {
        BrushFill fill;
        PendingImage stencil;
        if (arguments && output_->GetBrushFill(arguments->brush, arguments->brushOrigin, &fill) &&
            MakeStencilImage(*image, fill, &stencil)) {
          answer = output_->DrawImage(canvas_, &stencil);
        }
        state_ = RopState::kIdle;
        held = true;
        break;
      }
      case RopState::kIdle:
      case RopState::kPatInvertShape:
      case RopState::kSrcInvertShape:
      case RopState::kPatInvertPatAnd:
      case RopState::kXorFills:
      case RopState::kXorClip:
      case RopState::kXorDrawing:
        answer = true;
        break;
    }
    FinishRecord(held);
    return answer;
  });
}

bool MakeStencilImage(const PendingImage& image, const BrushFill& fill, PendingImage* out) {
  if (!out || fill.kind != kFillSolid) return false;
  if (image.bitmap.bitsPerPixel != 1 && image.bitmap.bitsPerPixel != 24) return false;
  CopyImageView(image, out);
  out->bitmap.isMask = 1;
  out->colour = fill.colour;
  return true;
}

// --- Paths and text ----------------------------------------------------------------

bool JobDrawingState::TranslatePath(u32 kind, PathRecord* path) {
  return CallGuarded(false, [&] {
    bool held = false;
    bool answer = false;
    const bool drawable = canvas_ && path && !path->figures.empty() &&
                          (kind == kDrawBitBlt || kind == kDrawStrokePath || kind == kDrawFillPath);
    const bool fill = kind == kDrawFillPath;
    if (!drawable) {
      // Nothing to draw or hold.
    } else if ((fill && (state_ == RopState::kPatInvertShape || state_ == RopState::kSrcInvertShape)) ||
               (kind == kDrawBitBlt && state_ == RopState::kPatInvertPatAnd)) {
      // The shape of a brush or image idiom: slot 0 drawn through the path.
      if (blits_.TakeCurrent(&imageA_) && output_->ApplyPathToImage(path, &imageA_)) {
        answer = output_->DrawImage(canvas_, &imageA_);
      }
      DiscardPending(true);
      held = true;
    } else if (fill && state_ == RopState::kXorFills) {
      xorFills_.Push(*path);
      held = answer = true;
    } else if (fill && state_ == RopState::kXorClip) {
      xorFills_.SetClip(*path);
      held = answer = true;
    } else if (fill && state_ == RopState::kXorDrawing) {
      if (xorFills_.MatchAndTake(path)) {
        answer = output_->DrawPath(canvas_, path);
        if (xorFills_.Count() == 0) {
          state_ = RopState::kIdle;
          xorFills_.Reset();
        }
      }
      held = true;
    } else if (state_ == RopState::kDrawNext) {
      answer = output_->DrawPath(canvas_, path);
      state_ = RopState::kIdle;
      held = true;
    }
    FinishRecord(held);
    return answer;
  });
}

bool JobDrawingState::TranslateText(u32 kind, TextRecord* text, PathRecord* background) {
  return CallGuarded(false, [&] {
    bool answer = false;
    const bool held =
        canvas_ && (text || background) && kind == kDrawTextOut && state_ == RopState::kDrawNext;
    if (held) {
      // The opaque background goes under the glyphs.
      if (background) answer = output_->DrawPath(canvas_, background);
      if (text) answer = output_->DrawText(canvas_, text) || answer;
      state_ = RopState::kIdle;
    }
    FinishRecord(held);
    return answer;
  });
}

bool TranslatePathDrawing(JobDrawingState* job, u32 kind, PathRecord* path) {
  return job && job->TranslatePath(kind, path);
}

bool TranslateTextDrawing(JobDrawingState* job, u32 kind, TextRecord* text, PathRecord* background) {
  return job && job->TranslateText(kind, text, background);
}
