/*
 * Holds the scene list, which each Add object appends to during static initialisation.
 */
#include "renderscenes.h"

std::vector<RenderScenes::Scene> &RenderScenes::all()
{
    // Function-local, so it is built on first call, whatever order the files initialise in.
    static std::vector<Scene> scenes;
    return scenes;
}

RenderScenes::Add::Add(std::string name, std::function<QWidget *()> make)
{
    all().push_back({std::move(name), std::move(make)});
}
