// Stand-ins for the libraries that the statically linked bench commands link through our static
// libraries but never call: libxml2 (the XML reader), FreeType (JUCE's fonts) and the
// double-precision FFTW (made thread-safe by the transform planner; only single precision is used
// here). Without them every process would load these and what they bring in (ICU, liblzma,
// brotli, FFTW's threads library): nine libraries and some 15 000 relocations at every start,
// which the timing would charge to the command. Each call fails as its library does when it cannot
// start or has no memory.

#include <ft2build.h>
#include FT_FREETYPE_H
#include <libxml/parser.h>

extern "C"
{
    void xmlInitParser() {}

    xmlParserCtxtPtr xmlCreateMemoryParserCtxt(const char*, int)
    {
        return nullptr;
    }

    void xmlFreeParserCtxt(xmlParserCtxtPtr) {}

    int xmlCtxtUseOptions(xmlParserCtxtPtr, int)
    {
        return -1;
    }

    int xmlParseDocument(xmlParserCtxtPtr)
    {
        return -1;
    }

    void xmlStopParser(xmlParserCtxtPtr) {}

    void xmlFreeDoc(xmlDocPtr) {}

    xmlEntityPtr xmlGetPredefinedEntity(const xmlChar*)
    {
        return nullptr;
    }

    xmlErrorPtr xmlCtxtGetLastError(void*)
    {
        return nullptr;
    }

    void xmlSetGenericErrorFunc(void*, xmlGenericErrorFunc) {}

    xmlGenericErrorFunc* __xmlGenericError()
    {
        static xmlGenericErrorFunc handler = nullptr;
        return &handler;
    }

    void** __xmlGenericErrorContext()
    {
        static void* context = nullptr;
        return &context;
    }

    FT_Error FT_Init_FreeType(FT_Library* library)
    {
        *library = nullptr;
        return FT_Err_Out_Of_Memory;
    }

    FT_Error FT_Done_FreeType(FT_Library)
    {
        return FT_Err_Invalid_Library_Handle;
    }

    FT_Error FT_New_Face(FT_Library, const char*, FT_Long, FT_Face* face)
    {
        *face = nullptr;
        return FT_Err_Invalid_Library_Handle;
    }

    FT_Error FT_New_Memory_Face(FT_Library, const FT_Byte*, FT_Long, FT_Long, FT_Face* face)
    {
        *face = nullptr;
        return FT_Err_Invalid_Library_Handle;
    }

    FT_Error FT_Done_Face(FT_Face)
    {
        return FT_Err_Invalid_Face_Handle;
    }

    FT_Error FT_Load_Glyph(FT_Face, FT_UInt, FT_Int32)
    {
        return FT_Err_Invalid_Face_Handle;
    }

    FT_Error FT_Get_Kerning(FT_Face, FT_UInt, FT_UInt, FT_UInt, FT_Vector* kerning)
    {
        kerning->x = 0;
        kerning->y = 0;
        return FT_Err_Invalid_Face_Handle;
    }

    FT_Error FT_Select_Charmap(FT_Face, FT_Encoding)
    {
        return FT_Err_Invalid_Face_Handle;
    }

    FT_Error FT_Set_Charmap(FT_Face, FT_CharMap)
    {
        return FT_Err_Invalid_Face_Handle;
    }

    FT_UInt FT_Get_Char_Index(FT_Face, FT_ULong)
    {
        return 0;
    }

    FT_ULong FT_Get_First_Char(FT_Face, FT_UInt* index)
    {
        *index = 0;
        return 0;
    }

    FT_ULong FT_Get_Next_Char(FT_Face, FT_ULong, FT_UInt* index)
    {
        *index = 0;
        return 0;
    }

    void fftw_make_planner_thread_safe() {}
}
