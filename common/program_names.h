// Every program's printed name and control string (its command line), in
// one table that the programs and the command-line fuzz target share.
#pragma once

struct ProgramNames {
    const char *printedName;   // "PxCrop", used in its messages
    const char *controlString; // its command line for GetArgs and PrintUsage
};

// The programs with options, in the order of kProgramNames.
enum ProgramId {
    kPxBannerProgram,
    kPxBundleProgram,
    kPxCropProgram,
    kPxDotPrintProgram,
    kPxLayerProgram,
    kPxMergeProgram,
    kPxMirrorProgram,
    kPxPageProgram,
    kPxPlaceProgram,
    kPxQuantProgram,
    kPxRasterProgram,
    kPxScaleProgram,
    kPxScriptProgram,
    kPxWeaveProgram,
    kProgramCount,
};

inline constexpr ProgramNames kProgramNames[kProgramCount] = {
    {"PxBanner", "PxBanner q%- s%-ClrMapSize!d f%-FGClr!d c%-R|G|B!d!d!d t%-\"Text\"!s h%-"},
    {"PxBundle", "PxBundle q%- a%- d%-OutFileName!s h%- GifFile(s)!*s"},
    {"PxCrop", "PxCrop q%- c%- i%-Xmin|Ymin|Xmax|Ymax!d!d!d!d n%-n|Xmin|Ymin|Xmax|Ymax!d!d!d!d!d "
               "h%- GifFile!*s"},
    {"PxDotPrint", "PxDotPrint q%- d%-DitherSize!d t%-BWThreshold!d m%-Mapping!d i%- n%- "
                   "p%-PrinterName!s h%- GifFile!*s"},
    {"pxlayer", "pxlayer t%-TransparentColor!d h%-"},
    {"PxMerge", "PxMerge q%- m%-MaskGIFFile!s h%- GifFile!*s"},
    {"PxMirror", "PxMirror q%- r%- l%- x%- y%- h%- GifFile!*s"},
    {"PxPage",
     "PxPage q%- x%- y%- s%-SizeX|SizeY!F!F p%-PosX|PosY!F!F i%- n%-#Copies!d h%- GifFile!*s"},
    {"PxPlace",
     "PxPlace q%- s%-Width|Height!d!d i%-Left|Top!d!d n%-n|Left|Top!d!d!d h%- GifFile!*s"},
    {"PxQuant", "PxQuant q%- c%-#Colors!d 1%- s!-Width|Height!d!d h%- RGBFile!*s"},
    {"PxRaster", "PxRaster q%- s!-Width|Height!d!d p%-ColorMapFile!s h%- RawFile!*s"},
    {"PxScale", "PxScale q%- S%-X|Y!d!d s%-Scale!F x%-XScale!F y%-YScale!F h%- GifFile!*s"},
    {"pxscript", "pxscript q%- d%- t%-Characters!s h%- GifFile(s)!*s"},
    {"PxWeave", "PxWeave q%- i%- s%- h%- GifFile!*s"},
};
