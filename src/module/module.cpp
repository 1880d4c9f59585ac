// The module frame. There is no class library to register with here, so loading and
// unloading do nothing observable: no constructor or destructor runs module code, the
// port table is attached only by the first export that needs it, and no port is opened
// or closed at load or unload. A channel the host leaves open stays open until the
// process ends.
