// The 3D view's code with three.js under it: the start-up loads it as a script of its own, so that
// it is read and run beside the first script instead of inside it.

export { Scene3D } from './scene3d';
export { scenePartsInSteps } from './scene_setup';
