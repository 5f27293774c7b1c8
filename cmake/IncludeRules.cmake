# The include rule table: which folder may include which.
#
# One row per folder: "FOLDER: ALLOWED ...". A file belongs to the row of the
# longest folder that holds it. A quoted include (written from the project
# root) must start with one of ALLOWED and name a file that exists; an
# angle-bracket include needs <std> (the C++ standard library) or <any> in
# the row, or the row names the header's folder (<libavcodec/>: any header
# under it). Files named *_test.cpp and everything under a tests/ folder are
# test code and exempt.
#
# Inside driver/ the folders are layers, lowest first: each row allows the
# platform seam and the rows above it, so no include runs back up between
# folders. An entry "!FOLDER" denies a folder inside an allowed one: above
# the bridge layer nothing includes a bridge model's folder (the layers above
# reach a bridge through the neutral interfaces of driver/bridge/). The
# device models (sim/) decode what the driver writes with their own tables
# and never include the driver; the encoder chip models encode with the
# distribution's libavcodec and libavformat.
set(OCQ_SEAM "platform/nt.h platform/ks.h platform/bda.h")
set(OCQ_NO_BRIDGE_MODELS "!driver/bridge/5631/ !driver/bridge/550x/")
set(OCQ_INCLUDE_RULES
  "driver/common: ${OCQ_SEAM} driver/common/"
  "driver/frame: ${OCQ_SEAM} driver/common/ driver/frame/"
  "driver/bridge: ${OCQ_SEAM} driver/common/ driver/frame/ driver/bridge/"
  "driver/components: ${OCQ_SEAM} ${OCQ_NO_BRIDGE_MODELS} driver/common/ driver/frame/ driver/bridge/ driver/components/"
  "driver/tuning: ${OCQ_SEAM} driver/common/ driver/frame/ driver/tuning/"
  "driver/demods: ${OCQ_SEAM} ${OCQ_NO_BRIDGE_MODELS} driver/common/ driver/frame/ driver/bridge/ driver/components/ driver/tuning/ driver/demods/"
  "driver/tuners: ${OCQ_SEAM} ${OCQ_NO_BRIDGE_MODELS} driver/common/ driver/frame/ driver/bridge/ driver/components/ driver/tuning/ driver/demods/ driver/tuners/"
  "driver/frontends: ${OCQ_SEAM} ${OCQ_NO_BRIDGE_MODELS} driver/common/ driver/frame/ driver/bridge/ driver/components/ driver/tuning/ driver/demods/ driver/tuners/ driver/frontends/"
  "driver/paths: ${OCQ_SEAM} ${OCQ_NO_BRIDGE_MODELS} driver/common/ driver/frame/ driver/bridge/ driver/components/ driver/tuning/ driver/demods/ driver/tuners/ driver/frontends/ driver/paths/"
  "driver/streaming: ${OCQ_SEAM} ${OCQ_NO_BRIDGE_MODELS} driver/common/ driver/frame/ driver/bridge/ driver/components/ driver/tuning/ driver/demods/ driver/tuners/ driver/frontends/ driver/paths/ driver/streaming/"
  "driver/card: ${OCQ_SEAM} ${OCQ_NO_BRIDGE_MODELS} driver/"
  "driver: ${OCQ_SEAM} driver/common/"
  "sim/encoders: platform/device/ sim/ <std> <libavcodec/> <libavformat/> <libavutil/>"
  "sim: platform/device/ sim/ <std>"
  "platform: platform/ <any>"
  "utility: platform/win32/ utility/ <std>"
  "tools: tools/ driver/ sim/ platform/ utility/ <any>"
)
