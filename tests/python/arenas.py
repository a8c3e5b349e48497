"""The object allocator's arena functions, for the tests of the arena guard."""
import ctypes


def arena_allocator():
    """The object allocator's arena functions (context, alloc, free) as they stand."""
    words = (ctypes.c_void_p * 3)()
    ctypes.pythonapi.PyObject_GetArenaAllocator(words)
    return tuple(words)
