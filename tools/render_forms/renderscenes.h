#ifndef RENDERSCENES_H
#define RENDERSCENES_H

#include <functional>
#include <string>
#include <vector>

class QWidget;

// The scenes the renderer can draw. A scene builds one top-level widget, filled
// with sample data; the renderer shows it offscreen, grabs it and deletes it.
class RenderScenes
{
public:
    struct Scene
    {
        std::string name;
        std::function<QWidget *()> make;
    };

    static std::vector<Scene> &all();

    // Registers a scene at static initialisation: static RenderScenes::Add s("name", fn);
    struct Add
    {
        Add(std::string name, std::function<QWidget *()> make);
    };
};

#endif // RENDERSCENES_H
