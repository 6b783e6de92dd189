// Deferred output: the objects of a document that is written as a linearised
// file. While a document defers its output, CommitObject records each
// finished object here instead of writing it (PrepareForWrite has run, as it
// would before a write), and releasing an object leaves it alive. When the
// document is finished, the linearised writer (pdf_linearized.h) sorts the
// recorded objects into the sections of the file and numbers them anew in
// file order:
//
//   first-page document list  the catalog, the target of its /OpenAction and
//                             the encryption dictionary
//   first-page list           the first page, its resources and what they
//                             reach (and the outlines when /PageMode is
//                             /UseOutlines)
//   other-pages list          page by page, each run starting with its page
//                             object, then its contents and private resources
//   shared list               what the resources of more than one later
//                             page reach
//   remaining list            everything else, in commit order
//
// Every recorded object lands in exactly one list. The new numbers run 1, 2,
// ... through the other-pages, shared and remaining lists; the next number
// is the linearisation dictionary's; the first-page document list and the
// first-page list follow it. A reference to a number that was never recorded
// (reserved and never written) becomes null, so that no renumbered reference
// names an unrelated object.
//
// Locking: the state here is guarded by the document's offset mutex, which
// every commit holds.
#pragma once

#include <map>
#include <unordered_set>
#include <vector>

#include "pdfwriter/pdf_objects.h"

class CVL_PDFDocumentEx_Data;

struct PdfDeferredOutput {
  // Old number -> the recorded object (always a CVL_PDFIndirectEx_Data).
  PdfObjectMap objects;
  // Recorded numbers in commit order, each once.
  std::vector<u32> commitOrder;
  // Numbers committed without encryption; they are measured and written so.
  std::unordered_set<u32> inClear;
  // Outline items in the order the outline writer committed them.
  std::vector<u32> outlines;

  // The sections, in old numbers (CollectFirstPageObjects).
  std::vector<u32> firstPageDocument;
  std::vector<u32> firstPage;
  std::vector<u32> otherPages;
  std::vector<u32> shared;
  std::vector<u32> remaining;
  // For each page after the first: the numbers its resources reach, each
  // once, in the order they were met.
  std::map<u32, std::vector<u32>> pageReferences;

  // Set by RenumberDeferredObjects: old number by new number (0 for none),
  // and the number of the linearisation dictionary.
  std::vector<u32> newToOld;
  u32 linearizationNumber = 0;
};

// Records a finished object of a deferring document (called by CommitObject
// under the offset mutex): runs its PrepareForWrite and keeps it, with the
// encryption it was committed with. Once per number; false for a number no
// file may hold.
bool RecordDeferredObject(CVL_PDFDocumentEx_Data* document, CVL_PDFIndirectEx_Data* object,
                          bool encrypt);
// The recorded object of an old number, or null.
CVL_PDFIndirectEx_Data* FindDeferredObject(CVL_PDFDocumentEx_Data* document, u32 oldNumber);
// True when this very object is recorded (the document then destroys it).
bool IsDeferredObject(CVL_PDFDocumentEx_Data* document, const CVL_PDFIndirectEx_Data* object);
// Notes an outline item as the outline writer commits it.
void RecordDeferredOutlineItem(CVL_PDFDocumentEx_Data* document, u32 number);

// Fills the five lists and the page references. The first page is the page
// of index 0; pages that were never recorded and resource numbers without a
// recorded object are passed over. An optional-content group the first page
// does not reach is the catalog's (/OCProperties) and no later page's: it
// goes with the remaining objects.
void CollectFirstPageObjects(CVL_PDFDocumentEx_Data* document);
// Gives every recorded object its new number and rewrites every reference in
// one pass (a reference to a number never recorded becomes null). Rewrites
// the document's catalog, Info, encryption and page numbers, and leaves the
// next object number just after the first-page list with an empty offset
// table.
void RenumberDeferredObjects(CVL_PDFDocumentEx_Data* document);

// Teardown of a deferring document: clears the deferred-output flag, then
// destroys every recorded object once (the document, its pages and caches
// forget the ones they pointed to) and empties this state.
void ReleaseDeferredObjects(CVL_PDFDocumentEx_Data* document);
