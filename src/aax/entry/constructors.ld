/* The bundle's constructors in the order the loader runs them: those with a priority first, then the others in
   the link's order, and the last one of Constructors.cpp after all of them (it marks the bundle's statics made;
   foundation/ExitWatch.h). Everything else is placed as the linker places it by default. */
SECTIONS
{
    .init_array :
    {
        KEEP (*(SORT_BY_INIT_PRIORITY(.init_array.*) SORT_BY_INIT_PRIORITY(.ctors.*)))
        KEEP (*(EXCLUDE_FILE (*Constructors.cpp.o) .init_array EXCLUDE_FILE (*Constructors.cpp.o) .ctors))
        KEEP (*Constructors.cpp.o(.init_array .ctors))
    }
}
INSERT BEFORE .fini_array;
