// The drawing state of one print job, and the raster-operation recogniser in
// it.
//
// Applications draw transparent images and pattern fills with idioms that
// only make sense on a raster: an image XOR-ed onto the page, AND-ed with a
// mask and XOR-ed again (SRCINVERT, SRCAND, SRCINVERT); a mask AND-ed and the
// image OR-ed on top (SRCAND, SRCPAINT); a brush XOR-ed around a fill, a blit
// or a mask (PATINVERT ... PATINVERT); a brush painted where a source is
// black (0xB8B8); or three path fills with the mixes XOR, AND, XOR. PDF has
// no raster operations, so the state watches the sequence of drawing calls,
// holds back what may belong to such an idiom, and draws the one thing the
// idiom means: an image with a mask, an image clipped by a path, a mask
// painted in a brush colour, a path clipped by another path.
//
// Every drawing entry point first calls Flush with its drawing kind; the
// answer says whether the call is to be recorded at all. The call's record
// then goes to QueueImage, TranslatePathDrawing or TranslateTextDrawing,
// which draw it, hold it, merge it or drop it. Three rules keep an idiom that
// does not complete from losing drawing:
//  - a state moved by Flush in expectation of the call's record takes
//    effect only once the record is held: when no record comes (its
//    conversion failed) or it cannot be held, the state is as it was;
//  - a call that does not continue the idiom first writes what is held (the
//    masked-image pair, then slot 0), then starts a sequence of its own;
//  - a pending masked-image pair is written before anything discards it.
// What arrives where it has no meaning on a raster (a fill with the no-op mix)
// draws nothing.
#pragma once

#include <atomic>

#include <string>
#include <unordered_set>

#include "driver/drawing_records.h"
#include "driver/pending_blits.h"
#include "driver/xor_fill_stack.h"
#include "windows.h"

class JobOutput;
class PdfOutputDocument;
struct PdfOutputPage;
struct PdfOutputCanvas;

// The drawing calls that pass through JobDrawingState::Flush.
enum DrawingKind : u32 {
  kDrawPageEnd = 3,     // DrvSendPage: arguments 0, 0, 0
  kDrawTextOut = 4,     // 0, 0, 0
  kDrawBitBlt = 5,      // ROP4, 0, 0
  kDrawStretchBlt = 6,  // 0, the source's BMF_* format (0 without source), 0
  kDrawCopyBits = 8,    // 0, 0, 0
  kDrawStrokePath = 9,  // 0, 0, MIX
  kDrawFillPath = 10,   // 0, 0, MIX
};

// The ROP4 codes the recogniser knows.
constexpr u32 kRopSrcAnd = 0x8888;     // S and D
constexpr u32 kRopPatInvert = 0x5A5A;  // P xor D
constexpr u32 kRopSrcInvert = 0x6666;  // S xor D
constexpr u32 kRopPatAnd = 0xA0A0;     // P and D
constexpr u32 kRopSrcPaint = 0xEEEE;   // S or D
constexpr u32 kRopBrushWhereBlack = 0xB8B8;  // (S and D) or (not S and P): the brush where S is 0

// The MIX codes (foreground and background R2 codes).
constexpr u32 kMixXorPen = 0x0707;
constexpr u32 kMixMaskPen = 0x0909;
constexpr u32 kMixNop = 0x0B0B;

// Where the recogniser is in a sequence.
enum class RopState : u32 {
  kIdle = 0,               // nothing pending
  kDrawNext = 1,           // draw the call's record at once
  kPatInvert = 2,          // PATINVERT held in slot 0
  kPatInvertShape = 3,     // PATINVERT, the next fill path is its shape
  kPatInvertDone = 4,      // PATINVERT ... PATINVERT
  kSrcInvert = 5,          // SRCINVERT held in slot 0
  kSrcInvertShape = 6,     // SRCINVERT, the next fill path is its shape
  kSrcInvertDone = 7,      // SRCINVERT ... SRCINVERT
  kMergingMask = 8,        // SRCINVERT, SRCAND: the mask joins the image
  kSrcAnd = 9,             // SRCAND held in slot 0
  kSrcAndInvert = 10,      // SRCAND, SRCINVERT
  kPatInvertPatAnd = 11,   // PATINVERT, 0xA0A0
  kSrcAndPaint = 12,       // SRCAND, SRCPAINT
  kPatInvertSrcAnd = 13,   // PATINVERT, SRCAND
  kXorFills = 14,          // paths filled with XOR, held
  kXorClip = 15,           // XOR fills, then the AND fill: their clip
  kXorDrawing = 16,        // XOR fills, AND fill, XOR fill: held paths drawn
  kBrushWhereBlack = 17,   // a 0xB8B8 blit
};

// Which fonts a job embeds: mode 0 every font, 1 none, 2 only the families
// in the set, 3 all but those. Jobs keep mode 0 and an empty set.
struct FontEmbedPolicy {
  u32 mode = 0;
  std::unordered_set<std::u16string> families;
};

class JobDrawingState {
 public:
  // Draws through output; null: the driver's output layer.
  explicit JobDrawingState(JobOutput* output = nullptr);
  ~JobDrawingState() = default;
  JobDrawingState(const JobDrawingState&) = delete;
  JobDrawingState& operator=(const JobDrawingState&) = delete;

  // Before a document starts and after it ends: no document, page or
  // canvas, nothing pending, the slot buffers freed.
  void Reset();

  u32 GetJobId() const { return jobId_; }
  PdfOutputDocument* GetDocument() const { return document_; }
  PdfOutputPage* GetPage() const { return page_; }
  PdfOutputCanvas* GetCanvas() const { return canvas_; }
  u32* GetPageCounter() { return &pageCounter_; }
  u8 GetMode() const { return mode_; }
  FontEmbedPolicy* GetEmbedPolicy() { return &policy_; }
  // What the state draws through (the driver's output layer, or a test's).
  JobOutput* GetOutput() const { return output_; }
  HWND GetProgressWindow() const { return progressWindow_.load(std::memory_order_acquire); }
  // Where the window's own thread reads the window the job holds.
  const std::atomic<HWND>* ProgressWindowSlot() const { return &progressWindow_; }
  HANDLE GetProgressThread() const { return progressThread_; }
  void SetDocument(PdfOutputDocument* document) { document_ = document; }
  void SetJobId(u32 jobId) { jobId_ = jobId; }
  void SetMode(u8 mode) { mode_ = mode; }
  void SetPage(PdfOutputPage* page) { page_ = page; }
  void SetCanvas(PdfOutputCanvas* canvas) { canvas_ = canvas; }
  void SetProgressWindow(HWND window) { progressWindow_.store(window, std::memory_order_release); }
  void SetProgressThread(HANDLE thread) { progressThread_ = thread; }
  // Something of the document did not reach its file (a page that could not
  // be added or written): the file is not complete.
  void NoteOutputFailure() { outputFailed_ = true; }
  bool OutputFailed() const { return outputFailed_; }

  // The conversions of GDI's objects and the drawing this state uses.
  JobOutput* Output() const { return output_; }

  // Every page start: no sequence in progress.
  void ClearRopState();
  RopState GetRopState() const { return state_; }

  // Settles the pending drawing before a drawing call of the given kind
  // (DrawingKind, with its three argument words); false: the caller records
  // nothing for this call.
  bool Flush(u32 kind, const u32 arguments[3]);
  // The blit part of Flush; false when the blit closes an idiom and is not
  // to be recorded.
  bool StepRopSequence(u32 rop4);
  // The image of a bitmap transfer of the given kind: drawn, held, merged
  // or dropped by the state. arguments are DrvBitBlt's (null for the other
  // transfers). True when it was drawn or held.
  bool QueueImage(u32 kind, const BlitArguments* arguments, PendingImage* image, bool record);
  // The caller drops the call's record on purpose (a 0xA0A0 blit with a
  // solid brush): the state Flush entered stays.
  void AcceptDroppedRecord() { awaitingRecord_ = false; }

  // Draws slot 0 as a plain image (and forgets held XOR fills).
  void WritePendingImage();
  // Draws the pending masked-image pair, if there is one.
  void WritePendingMaskedImage();
  // Forgets slot 0 (with all also the pair, which is drawn first).
  void DiscardPending(bool all);
  // Takes slot 0's brush fill.
  bool TakeFillParts(BrushFill* out);

  // The path and text records of the drawing calls (see below).
  bool TranslatePath(u32 kind, PathRecord* path);
  bool TranslateText(u32 kind, TextRecord* text, PathRecord* background);

  const PendingBlitSet& PendingBlits() const { return blits_; }
  const XorFillStack& XorFills() const { return xorFills_; }

 private:
  bool FlushKind(u32 kind, u32 rop4, u32 format, u32 mix);
  bool FlushFillPath(u32 mix);
  // Writes everything held, then takes the blit as the start of a sequence.
  bool RestartWith(u32 rop4);
  // Slot 0 drawn as an image, its buffer shrunk, the XOR fills forgotten.
  void FlushCurrent();
  // The record of the call arrived (held) or did not.
  void FinishRecord(bool held);

  JobOutput* output_;
  u32 jobId_ = 0;
  PdfOutputDocument* document_ = nullptr;
  PdfOutputPage* page_ = nullptr;
  PdfOutputCanvas* canvas_ = nullptr;
  u32 pageCounter_ = 0;
  FontEmbedPolicy policy_;
  PendingImage imageA_;  // slot 0 or the pair's image, taken for drawing
  RopState state_ = RopState::kIdle;
  PendingBlitSet blits_;
  XorFillStack xorFills_;
  PendingImage imageB_;  // the pair's mask, taken for drawing
  u8 mode_ = 0;          // 0 direct, 1 path chosen by host integration
  std::atomic<HWND> progressWindow_{nullptr};  // published to the window's thread
  HANDLE progressThread_ = nullptr;
  bool outputFailed_ = false;
  // Flush moved the state for the call's record, which has not come yet;
  // without it the state goes back to revertState_.
  bool awaitingRecord_ = false;
  RopState revertState_ = RopState::kIdle;
};

// A path record of a drawing call of the given kind (5 a rectangle from a
// brush blit, 9 stroke, 10 fill): the shape of a pattern or image idiom, a
// held XOR fill or its clip, or drawn. True when it was drawn or held.
bool TranslatePathDrawing(JobDrawingState* job, u32 kind, PathRecord* path);
// A text record (kind 4), and the opaque rectangle under it when GDI gave
// one (either may be null): drawn when the state says so, the rectangle
// first. True when something was drawn.
bool TranslateTextDrawing(JobDrawingState* job, u32 kind, TextRecord* text,
                          PathRecord* background = nullptr);

// The image as a mask to be painted in the solid fill's colour; only for a
// solid fill and an image of 1 or 24 bits per pixel. The stencil shares the
// image's bits.
bool MakeStencilImage(const PendingImage& image, const BrushFill& fill, PendingImage* out);
