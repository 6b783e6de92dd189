// The Device Driver Interface between GDI and a printer graphics driver:
// the objects GDI hands to the driver (surfaces, glyph runs, fonts, paths,
// clip regions, brushes, colour translations), the structures the driver
// fills when it is enabled, the function indexes of its DDI table, and the
// engine services the driver may call. The engine side is the print engine
// of platform/gdi; its private view of these objects is ztp_ddi_engine.h.
#pragma once

#include "windef.h"
#include "wingdi.h"

typedef ULONG FLONG;
typedef LONG FIX;  // 28.4 fixed point
typedef float FLOATL;
typedef SHORT FWORD;
typedef LONG LDECI4;
typedef LONG_PTR PTRDIFF;
typedef ULONG HGLYPH;
typedef ULONG ROP4;
typedef ULONG MIX;
// A DDI function of any type (cast to its own type before the call).
typedef void (*PFN)();

typedef struct dhpdev__* DHPDEV;
typedef struct dhsurf__* DHSURF;
typedef struct hdev__* HDEV;
typedef struct hsurf__* HSURF;
typedef HANDLE HDRVOBJ;

#define DDI_ERROR 0xFFFFFFFFUL

typedef struct _POINTFIX {
  FIX x;
  FIX y;
} POINTFIX, *PPOINTFIX;

typedef struct _RECTFX {
  FIX xLeft;
  FIX yTop;
  FIX xRight;
  FIX yBottom;
} RECTFX, *PRECTFX;

typedef struct _POINTE {
  FLOATL x;
  FLOATL y;
} POINTE, *PPOINTE;

typedef union _FLOAT_LONG {
  FLOATL e;
  LONG l;
} FLOAT_LONG, *PFLOAT_LONG;

// ---------------------------------------------------------------- enabling

typedef struct _DRVFN {
  ULONG iFunc;
  PFN pfn;
} DRVFN, *PDRVFN;

typedef struct tagDRVENABLEDATA {
  ULONG iDriverVersion;
  ULONG c;
  DRVFN* pdrvfn;
} DRVENABLEDATA, *PDRVENABLEDATA;

#define DDI_DRIVER_VERSION_NT4 0x00020000UL
#define DDI_DRIVER_VERSION_SP3 0x00020003UL
#define DDI_DRIVER_VERSION_NT5 0x00030000UL
#define DDI_DRIVER_VERSION_NT5_01 0x00030100UL
#define DDI_DRIVER_VERSION_NT5_01_SP1 0x00030101UL

#define DRVQUERY_USERMODE 0x00000001UL

// Function indexes of the DDI table.
#define INDEX_DrvEnablePDEV 0UL
#define INDEX_DrvCompletePDEV 1UL
#define INDEX_DrvDisablePDEV 2UL
#define INDEX_DrvEnableSurface 3UL
#define INDEX_DrvDisableSurface 4UL
#define INDEX_DrvAssertMode 5UL
#define INDEX_DrvOffset 6UL
#define INDEX_DrvResetPDEV 7UL
#define INDEX_DrvDisableDriver 8UL
#define INDEX_DrvCreateDeviceBitmap 10UL
#define INDEX_DrvDeleteDeviceBitmap 11UL
#define INDEX_DrvRealizeBrush 12UL
#define INDEX_DrvDitherColor 13UL
#define INDEX_DrvStrokePath 14UL
#define INDEX_DrvFillPath 15UL
#define INDEX_DrvStrokeAndFillPath 16UL
#define INDEX_DrvPaint 17UL
#define INDEX_DrvBitBlt 18UL
#define INDEX_DrvCopyBits 19UL
#define INDEX_DrvStretchBlt 20UL
#define INDEX_DrvSetPalette 22UL
#define INDEX_DrvTextOut 23UL
#define INDEX_DrvEscape 24UL
#define INDEX_DrvDrawEscape 25UL
#define INDEX_DrvQueryFont 26UL
#define INDEX_DrvQueryFontTree 27UL
#define INDEX_DrvQueryFontData 28UL
#define INDEX_DrvSetPointerShape 29UL
#define INDEX_DrvMovePointer 30UL
#define INDEX_DrvLineTo 31UL
#define INDEX_DrvSendPage 32UL
#define INDEX_DrvStartPage 33UL
#define INDEX_DrvEndDoc 34UL
#define INDEX_DrvStartDoc 35UL
#define INDEX_DrvGetGlyphMode 37UL
#define INDEX_DrvSynchronize 38UL
#define INDEX_DrvSaveScreenBits 40UL
#define INDEX_DrvGetModes 41UL
#define INDEX_DrvFree 42UL
#define INDEX_DrvDestroyFont 43UL
#define INDEX_DrvQueryFontCaps 44UL
#define INDEX_DrvLoadFontFile 45UL
#define INDEX_DrvUnloadFontFile 46UL
#define INDEX_DrvFontManagement 47UL
#define INDEX_DrvQueryTrueTypeTable 48UL
#define INDEX_DrvQueryTrueTypeOutline 49UL
#define INDEX_DrvGetTrueTypeFile 50UL
#define INDEX_DrvQueryFontFile 51UL
#define INDEX_DrvMovePanning 52UL
#define INDEX_DrvQueryAdvanceWidths 53UL
#define INDEX_DrvSetPixelFormat 54UL
#define INDEX_DrvDescribePixelFormat 55UL
#define INDEX_DrvSwapBuffers 56UL
#define INDEX_DrvStartBanding 57UL
#define INDEX_DrvNextBand 58UL
#define INDEX_DrvGetDirectDrawInfo 59UL
#define INDEX_DrvEnableDirectDraw 60UL
#define INDEX_DrvDisableDirectDraw 61UL
#define INDEX_DrvQuerySpoolType 62UL
#define INDEX_DrvIcmCreateColorTransform 64UL
#define INDEX_DrvIcmDeleteColorTransform 65UL
#define INDEX_DrvIcmCheckBitmapBits 66UL
#define INDEX_DrvIcmSetDeviceGammaRamp 67UL
#define INDEX_DrvGradientFill 68UL
#define INDEX_DrvStretchBltROP 69UL
#define INDEX_DrvPlgBlt 70UL
#define INDEX_DrvAlphaBlend 71UL
#define INDEX_DrvSynthesizeFont 72UL
#define INDEX_DrvGetSynthesizedFontFiles 73UL
#define INDEX_DrvTransparentBlt 74UL
#define INDEX_DrvQueryPerBandInfo 75UL
#define INDEX_DrvQueryDeviceSupport 76UL

// Device capabilities.
typedef struct _CIECHROMA {
  LDECI4 x;
  LDECI4 y;
  LDECI4 Y;
} CIECHROMA;

typedef struct _COLORINFO {
  CIECHROMA Red;
  CIECHROMA Green;
  CIECHROMA Blue;
  CIECHROMA Cyan;
  CIECHROMA Magenta;
  CIECHROMA Yellow;
  CIECHROMA AlignmentWhite;
  LDECI4 RedGamma;
  LDECI4 GreenGamma;
  LDECI4 BlueGamma;
  LDECI4 MagentaInCyanDye;
  LDECI4 YellowInCyanDye;
  LDECI4 CyanInMagentaDye;
  LDECI4 YellowInMagentaDye;
  LDECI4 CyanInYellowDye;
  LDECI4 MagentaInYellowDye;
} COLORINFO, *PCOLORINFO;

typedef struct _GDIINFO {
  ULONG ulVersion;
  ULONG ulTechnology;
  ULONG ulHorzSize;
  ULONG ulVertSize;
  ULONG ulHorzRes;
  ULONG ulVertRes;
  ULONG cBitsPixel;
  ULONG cPlanes;
  ULONG ulNumColors;
  ULONG flRaster;
  ULONG ulLogPixelsX;
  ULONG ulLogPixelsY;
  ULONG flTextCaps;
  ULONG ulDACRed;
  ULONG ulDACGreen;
  ULONG ulDACBlue;
  ULONG ulAspectX;
  ULONG ulAspectY;
  ULONG ulAspectXY;
  LONG xStyleStep;
  LONG yStyleStep;
  LONG denStyleStep;
  POINTL ptlPhysOffset;
  SIZEL szlPhysSize;
  ULONG ulNumPalReg;
  COLORINFO ciDevice;
  ULONG ulDevicePelsDPI;
  ULONG ulPrimaryOrder;
  ULONG ulHTPatternSize;
  ULONG ulHTOutputFormat;
  ULONG flHTFlags;
  ULONG ulVRefresh;
  ULONG ulBltAlignment;
  ULONG ulPanningHorzRes;
  ULONG ulPanningVertRes;
  ULONG xPanningAlignment;
  ULONG yPanningAlignment;
  ULONG cxHTPat;
  ULONG cyHTPat;
  LPBYTE pHTPatA;
  LPBYTE pHTPatB;
  LPBYTE pHTPatC;
  ULONG flShadeBlend;
  ULONG ulPhysicalPixelCharacteristics;
  ULONG ulPhysicalPixelGamma;
} GDIINFO, *PGDIINFO;

#define GDI_DRIVER_VERSION 0x4000

#define HT_PATSIZE_16x16_M 15
#define HT_FORMAT_24BPP 6
#define HT_FLAG_HAS_BLACK_DYE 0x00000002

typedef struct _DEVINFO {
  FLONG flGraphicsCaps;
  LOGFONTW lfDefaultFont;
  LOGFONTW lfAnsiVarFont;
  LOGFONTW lfAnsiFixFont;
  ULONG cFonts;
  ULONG iDitherFormat;
  USHORT cxDither;
  USHORT cyDither;
  HPALETTE hpalDefault;
  FLONG flGraphicsCaps2;
} DEVINFO, *PDEVINFO;

// flGraphicsCaps.
#define GCAPS_BEZIERS 0x00000001UL
#define GCAPS_GEOMETRICWIDE 0x00000002UL
#define GCAPS_ALTERNATEFILL 0x00000004UL
#define GCAPS_WINDINGFILL 0x00000008UL
#define GCAPS_HALFTONE 0x00000010UL
#define GCAPS_COLOR_DITHER 0x00000020UL
#define GCAPS_HORIZSTRIKE 0x00000040UL
#define GCAPS_VERTSTRIKE 0x00000080UL
#define GCAPS_OPAQUERECT 0x00000100UL
#define GCAPS_VECTORFONT 0x00000200UL
#define GCAPS_MONO_DITHER 0x00000400UL
#define GCAPS_ASYNCCHANGE 0x00000800UL
#define GCAPS_ASYNCMOVE 0x00001000UL
#define GCAPS_DONTJOURNAL 0x00002000UL
#define GCAPS_DIRECTDRAW 0x00004000UL
#define GCAPS_ARBRUSHOPAQUE 0x00008000UL
#define GCAPS_PANNING 0x00010000UL
#define GCAPS_HIGHRESTEXT 0x00040000UL
#define GCAPS_PALMANAGED 0x00080000UL
#define GCAPS_DITHERONREALIZE 0x00200000UL
#define GCAPS_NO64BITMEMACCESS 0x00400000UL
#define GCAPS_FORCEDITHER 0x00800000UL
#define GCAPS_GRAY16 0x01000000UL
#define GCAPS_ICM 0x02000000UL
#define GCAPS_CMYKCOLOR 0x04000000UL
#define GCAPS_LAYERED 0x08000000UL
#define GCAPS_ARBRUSHTEXT 0x10000000UL
#define GCAPS_SCREENPRECISION 0x20000000UL
#define GCAPS_FONT_RASTERIZER 0x40000000UL
#define GCAPS_NUP 0x80000000UL

// Hooks of EngAssociateSurface.
#define HOOK_BITBLT 0x00000001UL
#define HOOK_STRETCHBLT 0x00000002UL
#define HOOK_PLGBLT 0x00000004UL
#define HOOK_TEXTOUT 0x00000008UL
#define HOOK_PAINT 0x00000010UL
#define HOOK_STROKEPATH 0x00000020UL
#define HOOK_FILLPATH 0x00000040UL
#define HOOK_STROKEANDFILLPATH 0x00000080UL
#define HOOK_LINETO 0x00000100UL
#define HOOK_COPYBITS 0x00000400UL
#define HOOK_MOVEPANNING 0x00000800UL
#define HOOK_SYNCHRONIZE 0x00001000UL
#define HOOK_STRETCHBLTROP 0x00002000UL
#define HOOK_SYNCHRONIZEACCESS 0x00004000UL
#define HOOK_TRANSPARENTBLT 0x00008000UL
#define HOOK_ALPHABLEND 0x00010000UL
#define HOOK_GRADIENTFILL 0x00020000UL

// Palettes.
#define PAL_INDEXED 0x00000001UL
#define PAL_BITFIELDS 0x00000002UL
#define PAL_RGB 0x00000004UL
#define PAL_BGR 0x00000008UL
#define PAL_CMYK 0x00000010UL

// EndDoc flags.
#define ED_ABORTDOC 0x00000001UL

// ---------------------------------------------------------------- surfaces

typedef struct _SURFOBJ {
  DHSURF dhsurf;
  HSURF hsurf;
  DHPDEV dhpdev;
  HDEV hdev;
  SIZEL sizlBitmap;
  ULONG cjBits;
  PVOID pvBits;
  PVOID pvScan0;
  LONG lDelta;
  ULONG iUniq;
  ULONG iBitmapFormat;
  USHORT iType;
  USHORT fjBitmap;
} SURFOBJ, *PSURFOBJ;

#define STYPE_BITMAP 0
#define STYPE_DEVICE 1
#define STYPE_DEVBITMAP 3

#define BMF_1BPP 1UL
#define BMF_4BPP 2UL
#define BMF_8BPP 3UL
#define BMF_16BPP 4UL
#define BMF_24BPP 5UL
#define BMF_32BPP 6UL
#define BMF_4RLE 7UL
#define BMF_8RLE 8UL
#define BMF_JPEG 9UL
#define BMF_PNG 10UL

// fjBitmap and the flags of EngCreateBitmap.
#define BMF_TOPDOWN 0x0001
#define BMF_NOZEROINIT 0x0002
#define BMF_DONTCACHE 0x0004
#define BMF_USERMEM 0x0008
#define BMF_KMSECTION 0x0010
#define BMF_NOTSYSMEM 0x0020
#define BMF_WINDOW_BLT 0x0040

// ---------------------------------------------------------------- clipping

typedef struct _CLIPOBJ {
  ULONG iUniq;
  RECTL rclBounds;
  BYTE iDComplexity;
  BYTE iFComplexity;
  BYTE iMode;
  BYTE fjOptions;
} CLIPOBJ, *PCLIPOBJ;

#define DC_TRIVIAL 0
#define DC_RECT 1
#define DC_COMPLEX 3

#define FC_RECT 1
#define FC_RECT4 2
#define FC_COMPLEX 3

#define TC_RECTANGLES 0
#define TC_PATHOBJ 2

#define OC_BANK_CLIP 1

#define CT_RECTANGLES 0UL

#define CD_RIGHTDOWN 0UL
#define CD_LEFTDOWN 1UL
#define CD_RIGHTUP 2UL
#define CD_LEFTUP 3UL
#define CD_ANY 4UL

typedef struct _ENUMRECTS {
  ULONG c;
  RECTL arcl[1];
} ENUMRECTS;

// ---------------------------------------------------------------- paths

typedef struct _PATHOBJ {
  FLONG fl;
  ULONG cCurves;
} PATHOBJ, *PPATHOBJ;

#define PO_BEZIERS 0x00000001UL
#define PO_ELLIPSE 0x00000002UL
#define PO_ALL_INTEGERS 0x00000004UL
#define PO_ENUM_AS_INTEGERS 0x00000008UL

typedef struct _PATHDATA {
  FLONG flags;
  ULONG count;
  POINTFIX* pptfx;
} PATHDATA, *PPATHDATA;

#define PD_BEGINSUBPATH 0x00000001UL
#define PD_ENDSUBPATH 0x00000002UL
#define PD_RESETSTYLE 0x00000004UL
#define PD_CLOSEFIGURE 0x00000008UL
#define PD_BEZIERS 0x00000010UL
#define PD_ALL (PD_BEGINSUBPATH | PD_ENDSUBPATH | PD_RESETSTYLE | PD_CLOSEFIGURE | PD_BEZIERS)

// Fill options of DrvFillPath.
#define FP_ALTERNATEMODE 1UL
#define FP_WINDINGMODE 2UL

// ---------------------------------------------------------------- lines

typedef struct _LINEATTRS {
  FLONG fl;
  ULONG iJoin;
  ULONG iEndCap;
  FLOAT_LONG elWidth;
  FLOATL eMiterLimit;
  ULONG cstyle;
  PFLOAT_LONG pstyle;
  FLOAT_LONG elStyleState;
} LINEATTRS, *PLINEATTRS;

#define LA_GEOMETRIC 0x00000001UL
#define LA_ALTERNATE 0x00000002UL
#define LA_STARTGAP 0x00000004UL
#define LA_STYLED 0x00000008UL

#define JOIN_ROUND 0UL
#define JOIN_BEVEL 1UL
#define JOIN_MITER 2UL

#define ENDCAP_ROUND 0UL
#define ENDCAP_SQUARE 1UL
#define ENDCAP_BUTT 2UL

// ---------------------------------------------------------------- transforms

typedef struct _XFORMOBJ {
  ULONG ulReserved;
} XFORMOBJ, *PXFORMOBJ;

typedef struct _XFORML {
  FLOATL eM11;
  FLOATL eM12;
  FLOATL eM21;
  FLOATL eM22;
  FLOATL eDx;
  FLOATL eDy;
} XFORML, *PXFORML;

#define GX_IDENTITY 0UL
#define GX_OFFSET 1UL
#define GX_SCALE 2UL
#define GX_GENERAL 3UL

#define XF_LTOL 0UL
#define XF_INV_LTOL 1UL
#define XF_LTOFX 2UL
#define XF_INV_FXTOL 3UL

// ---------------------------------------------------------------- brushes

typedef struct _BRUSHOBJ {
  ULONG iSolidColor;
  PVOID pvRbrush;
  FLONG flColorType;
} BRUSHOBJ, *PBRUSHOBJ;

// DrvRealizeBrush: hatch indexes below this are hatch styles, the rest
// pattern brushes.
#define HS_DDI_MAX 6

// ---------------------------------------------------------------- colour

typedef struct _XLATEOBJ {
  ULONG iUniq;
  FLONG flXlate;
  USHORT iSrcType;
  USHORT iDstType;
  ULONG cEntries;
  ULONG* pulXlate;
} XLATEOBJ, *PXLATEOBJ;

#define XO_TRIVIAL 0x00000001UL
#define XO_TABLE 0x00000002UL
#define XO_TO_MONO 0x00000004UL
#define XO_FROM_CMYK 0x00000008UL
#define XO_DEVICE_ICM 0x00000010UL
#define XO_HOST_ICM 0x00000020UL

#define XO_SRCPALETTE 1UL
#define XO_DESTPALETTE 2UL
#define XO_DESTDCPALETTE 3UL
#define XO_SRCBITFIELDS 4UL
#define XO_DESTBITFIELDS 5UL

typedef struct _COLORADJUSTMENT {
  WORD caSize;
  WORD caFlags;
  WORD caIlluminantIndex;
  WORD caRedGamma;
  WORD caGreenGamma;
  WORD caBlueGamma;
  WORD caReferenceBlack;
  WORD caReferenceWhite;
  SHORT caContrast;
  SHORT caBrightness;
  SHORT caColorfulness;
  SHORT caRedGreenTint;
} COLORADJUSTMENT, *PCOLORADJUSTMENT;

// Stretching modes of DrvStretchBlt.
#define BLACKONWHITE 1UL
#define WHITEONBLACK 2UL
#define COLORONCOLOR 3UL
#define HALFTONE 4UL

// ---------------------------------------------------------------- fonts and text

typedef struct _FONTOBJ {
  ULONG iUniq;
  ULONG iFace;
  ULONG cxMax;
  FLONG flFontType;
  ULONG_PTR iTTUniq;
  ULONG_PTR iFile;
  SIZE sizLogResPpi;
  ULONG ulStyleSize;
  PVOID pvConsumer;
  PVOID pvProducer;
} FONTOBJ, *PFONTOBJ;

#define FO_TYPE_RASTER 0x00000001UL
#define FO_TYPE_DEVICE 0x00000002UL
#define FO_TYPE_TRUETYPE 0x00000004UL
#define FO_TYPE_OPENTYPE 0x00000008UL
#define FO_SIM_BOLD 0x00002000UL
#define FO_SIM_ITALIC 0x00004000UL
#define FO_EM_HEIGHT 0x00008000UL
#define FO_GRAY16 0x00010000UL
#define FO_NOGRAY16 0x00020000UL
#define FO_NOHINTS 0x00040000UL
#define FO_NO_CHOICE 0x00080000UL
#define FO_CFF 0x00100000UL
#define FO_POSTSCRIPT 0x00200000UL
#define FO_MULTIPLEMASTER 0x00400000UL
#define FO_VERT_FACE 0x00800000UL
#define FO_DBCS_FONT 0x01000000UL
#define FO_NOCLEARTYPE 0x02000000UL

typedef struct _IFIMETRICS {
  ULONG cjThis;
  ULONG cjIfiExtra;
  PTRDIFF dpwszFamilyName;
  PTRDIFF dpwszStyleName;
  PTRDIFF dpwszFaceName;
  PTRDIFF dpwszUniqueName;
  PTRDIFF dpFontSim;
  LONG lEmbedId;
  LONG lItalicAngle;
  LONG lCharBias;
  PTRDIFF dpCharSets;
  BYTE jWinCharSet;
  BYTE jWinPitchAndFamily;
  USHORT usWinWeight;
  ULONG flInfo;
  USHORT fsSelection;
  USHORT fsType;
  FWORD fwdUnitsPerEm;
  FWORD fwdLowestPPEm;
  FWORD fwdWinAscender;
  FWORD fwdWinDescender;
  FWORD fwdMacAscender;
  FWORD fwdMacDescender;
  FWORD fwdMacLineGap;
  FWORD fwdTypoAscender;
  FWORD fwdTypoDescender;
  FWORD fwdTypoLineGap;
  FWORD fwdAveCharWidth;
  FWORD fwdMaxCharInc;
  FWORD fwdCapHeight;
  FWORD fwdXHeight;
  FWORD fwdSubscriptXSize;
  FWORD fwdSubscriptYSize;
  FWORD fwdSubscriptXOffset;
  FWORD fwdSubscriptYOffset;
  FWORD fwdSuperscriptXSize;
  FWORD fwdSuperscriptYSize;
  FWORD fwdSuperscriptXOffset;
  FWORD fwdSuperscriptYOffset;
  FWORD fwdUnderscoreSize;
  FWORD fwdUnderscorePosition;
  FWORD fwdStrikeoutSize;
  FWORD fwdStrikeoutPosition;
  BYTE chFirstChar;
  BYTE chLastChar;
  BYTE chDefaultChar;
  BYTE chBreakChar;
  WCHAR wcFirstChar;
  WCHAR wcLastChar;
  WCHAR wcDefaultChar;
  WCHAR wcBreakChar;
  POINTL ptlBaseline;
  POINTL ptlAspect;
  POINTL ptlCaret;
  RECTL rclFontBox;
  BYTE achVendId[4];
  ULONG cKerningPairs;
  ULONG ulPanoseCulture;
  PANOSE panose;
  PVOID Align;
} IFIMETRICS, *PIFIMETRICS;

// IFIMETRICS flInfo bits used by the engine.
#define FM_INFO_TECH_TRUETYPE 0x00000001UL
#define FM_INFO_TECH_OUTLINE_NOT_TRUETYPE 0x00000004UL
#define FM_INFO_1BPP 0x00000010UL
#define FM_INFO_RETURNS_OUTLINES 0x00000100UL
#define FM_INFO_ARB_XFORMS 0x00000400UL
#define FM_INFO_TECH_CFF 0x00400000UL
// fsSelection bits.
#define FM_SEL_ITALIC 0x0001
#define FM_SEL_BOLD 0x0020
#define FM_SEL_REGULAR 0x0040

typedef struct _GLYPHBITS GLYPHBITS;
typedef union _GLYPHDEF {
  GLYPHBITS* pgb;
  PATHOBJ* ppo;
} GLYPHDEF;

typedef struct _GLYPHPOS {
  HGLYPH hg;
  GLYPHDEF* pgdf;
  POINTL ptl;
} GLYPHPOS, *PGLYPHPOS;

typedef struct _STROBJ {
  ULONG cGlyphs;
  FLONG flAccel;
  ULONG ulCharInc;
  RECTL rclBkGround;
  GLYPHPOS* pgp;
  LPWSTR pwszOrg;
} STROBJ, *PSTROBJ;

#define SO_FLAG_DEFAULT_PLACEMENT 0x00000001UL
#define SO_HORIZONTAL 0x00000002UL
#define SO_VERTICAL 0x00000004UL
#define SO_REVERSED 0x00000008UL
#define SO_ZERO_BEARINGS 0x00000010UL
#define SO_CHAR_INC_EQUAL_BM_BASE 0x00000020UL
#define SO_MAXEXT_EQUAL_BM_SIDE 0x00000040UL
#define SO_DO_NOT_SUBSTITUTE_DEVICE_FONT 0x00000080UL
#define SO_GLYPHINDEX_TEXTOUT 0x00000100UL
#define SO_ESC_NOT_ORIENT 0x00000200UL
#define SO_DXDY 0x00000400UL
#define SO_CHARACTER_EXTRA 0x00000800UL
#define SO_BREAK_EXTRA 0x00001000UL

// ---------------------------------------------------------------- driver entry points

extern "C" {
typedef BOOL (*PFN_DrvEnableDriver)(ULONG iEngineVersion, ULONG cj, DRVENABLEDATA* pded);
typedef void (*PFN_DrvDisableDriver)();
typedef BOOL (*PFN_DrvQueryDriverInfo)(DWORD dwMode, PVOID pBuffer, DWORD cbBuf,
                                       DWORD* pcbNeeded);
}

typedef DHPDEV (*PFN_DrvEnablePDEV)(DEVMODEW* pdm, LPWSTR pwszLogAddress, ULONG cPat,
                                    HSURF* phsurfPatterns, ULONG cjCaps, ULONG* pdevcaps,
                                    ULONG cjDevInfo, DEVINFO* pdi, HDEV hdev,
                                    LPWSTR pwszDeviceName, HANDLE hDriver);
typedef void (*PFN_DrvCompletePDEV)(DHPDEV dhpdev, HDEV hdev);
typedef BOOL (*PFN_DrvResetPDEV)(DHPDEV dhpdevOld, DHPDEV dhpdevNew);
typedef void (*PFN_DrvDisablePDEV)(DHPDEV dhpdev);
typedef HSURF (*PFN_DrvEnableSurface)(DHPDEV dhpdev);
typedef void (*PFN_DrvDisableSurface)(DHPDEV dhpdev);
typedef BOOL (*PFN_DrvStartDoc)(SURFOBJ* pso, LPWSTR pwszDocName, DWORD dwJobId);
typedef BOOL (*PFN_DrvEndDoc)(SURFOBJ* pso, FLONG fl);
typedef BOOL (*PFN_DrvStartPage)(SURFOBJ* pso);
typedef BOOL (*PFN_DrvSendPage)(SURFOBJ* pso);
typedef BOOL (*PFN_DrvStartBanding)(SURFOBJ* pso, POINTL* pptl);
typedef BOOL (*PFN_DrvNextBand)(SURFOBJ* pso, POINTL* pptl);
typedef BOOL (*PFN_DrvTextOut)(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco,
                               RECTL* prclExtra, RECTL* prclOpaque, BRUSHOBJ* pboFore,
                               BRUSHOBJ* pboOpaque, POINTL* pptlOrg, MIX mix);
typedef BOOL (*PFN_DrvBitBlt)(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco,
                              XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc, POINTL* pptlMask,
                              BRUSHOBJ* pbo, POINTL* pptlBrush, ROP4 rop4);
typedef BOOL (*PFN_DrvStretchBlt)(SURFOBJ* psoDest, SURFOBJ* psoSrc, SURFOBJ* psoMask,
                                  CLIPOBJ* pco, XLATEOBJ* pxlo, COLORADJUSTMENT* pca,
                                  POINTL* pptlHTOrg, RECTL* prclDest, RECTL* prclSrc,
                                  POINTL* pptlMask, ULONG iMode);
typedef BOOL (*PFN_DrvCopyBits)(SURFOBJ* psoDest, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo,
                                RECTL* prclDest, POINTL* pptlSrc);
typedef BOOL (*PFN_DrvStrokePath)(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo,
                                  BRUSHOBJ* pbo, POINTL* pptlBrushOrg, LINEATTRS* plineattrs,
                                  MIX mix);
typedef BOOL (*PFN_DrvFillPath)(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo,
                                POINTL* pptlBrushOrg, MIX mix, FLONG flOptions);
typedef BOOL (*PFN_DrvRealizeBrush)(BRUSHOBJ* pbo, SURFOBJ* psoTarget, SURFOBJ* psoPattern,
                                    SURFOBJ* psoMask, XLATEOBJ* pxlo, ULONG iHatch);

// ---------------------------------------------------------------- engine services

// Palettes. Colours of a PAL_RGB palette hold red in the low byte, of a
// PAL_BGR palette blue.
HPALETTE EngCreatePalette(ULONG iMode, ULONG cColors, ULONG* pulColors, FLONG flRed,
                          FLONG flGreen, FLONG flBlue);
BOOL EngDeletePalette(HPALETTE hpal);

// Surfaces.
HSURF EngCreateDeviceSurface(DHSURF dhsurf, SIZEL sizl, ULONG iFormatCompat);
HBITMAP EngCreateBitmap(SIZEL sizl, LONG lWidth, ULONG iFormat, FLONG fl, PVOID pvBits);
BOOL EngAssociateSurface(HSURF hsurf, HDEV hdev, FLONG flHooks);
BOOL EngMarkBandingSurface(HSURF hsurf);
BOOL EngDeleteSurface(HSURF hsurf);
SURFOBJ* EngLockSurface(HSURF hsurf);
void EngUnlockSurface(SURFOBJ* pso);

// GDI's own stretch: converts a source the driver does not take (16 bits
// per pixel) and calls the driver's hooked DrvStretchBlt with the result.
BOOL EngStretchBlt(SURFOBJ* psoDest, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco,
                   XLATEOBJ* pxlo, COLORADJUSTMENT* pca, POINTL* pptlHTOrg, RECTL* prclDest,
                   RECTL* prclSrc, POINTL* pptlMask, ULONG iMode);

// Paths. A path from EngCreatePath or CLIPOBJ_ppoGetPath belongs to the
// caller, who frees it with EngDeletePath.
PATHOBJ* EngCreatePath();
void EngDeletePath(PATHOBJ* ppo);
BOOL PATHOBJ_bMoveTo(PATHOBJ* ppo, POINTFIX ptfx);
BOOL PATHOBJ_bPolyLineTo(PATHOBJ* ppo, POINTFIX* pptfx, ULONG cptfx);
BOOL PATHOBJ_bPolyBezierTo(PATHOBJ* ppo, POINTFIX* pptfx, ULONG cptfx);
BOOL PATHOBJ_bCloseFigure(PATHOBJ* ppo);
void PATHOBJ_vGetBounds(PATHOBJ* ppo, PRECTFX prectfx);
void PATHOBJ_vEnumStart(PATHOBJ* ppo);
// Fills one batch; the last batch comes with FALSE.
BOOL PATHOBJ_bEnum(PATHOBJ* ppo, PATHDATA* ppd);

// Clip regions.
ULONG CLIPOBJ_cEnumStart(CLIPOBJ* pco, BOOL bAll, ULONG iType, ULONG iDirection, ULONG cLimit);
BOOL CLIPOBJ_bEnum(CLIPOBJ* pco, ULONG cj, ULONG* pul);
PATHOBJ* CLIPOBJ_ppoGetPath(CLIPOBJ* pco);

// Brushes.
PVOID BRUSHOBJ_pvAllocRbrush(BRUSHOBJ* pbo, ULONG cj);
PVOID BRUSHOBJ_pvGetRbrush(BRUSHOBJ* pbo);
ULONG BRUSHOBJ_ulGetBrushColor(BRUSHOBJ* pbo);

// Colour translation.
ULONG XLATEOBJ_iXlate(XLATEOBJ* pxlo, ULONG iColor);
ULONG XLATEOBJ_cGetPalette(XLATEOBJ* pxlo, ULONG iPal, ULONG cPal, ULONG* pPal);
ULONG* XLATEOBJ_piVector(XLATEOBJ* pxlo);

// Fonts and glyph runs.
IFIMETRICS* FONTOBJ_pifi(FONTOBJ* pfo);
XFORMOBJ* FONTOBJ_pxoGetXform(FONTOBJ* pfo);
PVOID FONTOBJ_pvTrueTypeFontFile(FONTOBJ* pfo, ULONG* pcjFile);
ULONG XFORMOBJ_iGetXform(XFORMOBJ* pxo, XFORML* pxform);
BOOL XFORMOBJ_bApplyXform(XFORMOBJ* pxo, ULONG iMode, ULONG cPoints, PVOID pvIn, PVOID pvOut);
void STROBJ_vEnumStart(STROBJ* pstro);
// Hands out the next batch of glyph positions; the last batch comes with
// FALSE.
BOOL STROBJ_bEnum(STROBJ* pstro, ULONG* pc, PGLYPHPOS* ppgpos);
