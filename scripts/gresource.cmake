# Writes the GResource manifest for every file of the page build under the prefix /app.
file(GLOB_RECURSE files RELATIVE ${DIST} ${DIST}/*)
list(SORT files)
set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"/app\">\n")
foreach(f ${files})
  string(APPEND xml "    <file>${f}</file>\n")
endforeach()
string(APPEND xml "  </gresource>\n</gresources>\n")
file(WRITE ${OUT} "${xml}")
