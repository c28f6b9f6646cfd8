#pragma once
// Kestrin's identity, written once for the C++ code and the resource script
// alike (both run it through the C preprocessor).

#define KESTRIN_CAPTION "Kestrin By Dumarel ( Ilvaro & Quennet & Tobrisk)"
#define KESTRIN_COMPANY "Dumarel"
#define KESTRIN_WEB_DOMAIN "dumarel.example"

// Resource identifiers.
#define KESTRIN_ICON 1
#define KESTRIN_ARTWORK 100
