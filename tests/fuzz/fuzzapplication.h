#ifndef FUZZAPPLICATION_H
#define FUZZAPPLICATION_H

// The one application object the widget-based fuzz targets need, made on
// first use and drawing offscreen unless a platform was chosen.
class FuzzApplication
{
public:
    static void ensure();
};

#endif // FUZZAPPLICATION_H
