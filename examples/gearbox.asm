{
  "comment": "A gearbox in millimetres: a housing and cover, four instances of one bolt, and one shaft sub-assembly used twice, which itself holds a bearing sub-assembly.",
  "format": "velmor-model", "version": 1, "units": "mm",
  "reader": {"progress": [0.0, 0.25, 0.5, 0.75, 1.0], "log": ["gearbox: 3 assemblies, 7 parts"]},
  "parts": {
    "housing": {"bodies": [{"box": {"min": [0, 0, 0], "max": [200, 120, 80]}, "name": "HOUSING", "colour": [0.4, 0.4, 0.45], "layer": 10}]},
    "cover": {"bodies": [{"box": {"min": [0, 0, 0], "max": [200, 120, 5]}, "name": "COVER", "colour": [0.4, 0.4, 0.45], "layer": 10,
                          "face_attributes": [{"face": 1, "name": "COVER_TOP", "colour": [0.2, 0.3, 0.8]}]}]},
    "bolt": {"bodies": [{"box": {"min": [-4, -4, 0], "max": [4, 4, 30]}, "name": "BOLT_M8", "colour": [0.8, 0.7, 0.2], "layer": 20}]},
    "shaft": {"bodies": [{"box": {"min": [-10, -10, 0], "max": [10, 10, 160]}, "name": "SHAFT", "layer": 30}]},
    "key": {"bodies": [{"box": {"min": [8, -2, 60], "max": [12, 2, 80]}, "name": "KEY"}]},
    "bearing": {"bodies": [{"box": {"min": [-15, -15, 0], "max": [15, 15, 10]}, "name": "BEARING_6204", "colour": [0.6, 0.6, 0.6], "layer": 30}]},
    "gear": {"bodies": [{
      "name": "GEAR_Z20", "colour": [0.1, 0.6, 0.2], "layer": 30,
      "vertices": [
        [30, 0, 0],
        [15, 25.9808, 0],
        [-15, 25.9808, 0],
        [-30, 0, 0],
        [-15, -25.9808, 0],
        [15, -25.9808, 0],
        [30, 0, 15],
        [15, 25.9808, 15],
        [-15, 25.9808, 15],
        [-30, 0, 15],
        [-15, -25.9808, 15],
        [15, -25.9808, 15]
      ],
      "faces": [
        [5, 4, 3, 2, 1, 0],
        [6, 7, 8, 9, 10, 11],
        [0, 1, 7, 6],
        [1, 2, 8, 7],
        [2, 3, 9, 8],
        [3, 4, 10, 9],
        [4, 5, 11, 10],
        [5, 0, 6, 11]
      ]
    }]}
  },
  "assemblies": {
    "gearbox": {"instances": [
      {"name": "housing.prt.1", "ref": "housing"},
      {"name": "cover.prt.2", "ref": "cover", "transform": {"translate": [0, 0, 80]}},
      {"name": "bolt.prt.3", "ref": "bolt", "transform": {"translate": [10, 10, 85]}},
      {"name": "bolt.prt.3", "ref": "bolt", "transform": {"translate": [190, 10, 85]}},
      {"name": "bolt.prt.3", "ref": "bolt", "transform": {"translate": [190, 110, 85]}},
      {"name": "bolt.prt.3", "ref": "bolt", "transform": {"translate": [10, 110, 85]}},
      {"name": "shaft_assembly.asm.4", "ref": "shaft_assembly", "transform": {"rotate_z_deg": 0, "translate": [60, 60, 0]}},
      {"name": "shaft_assembly.asm.4", "ref": "shaft_assembly", "transform": [1, 0, 0, 140,  0, -1, 0, 60,  0, 0, -1, 160,  0, 0, 0, 1]}
    ]},
    "shaft_assembly": {"instances": [
      {"name": "shaft.prt.1", "ref": "shaft"},
      {"name": "gear.prt.2", "ref": "gear", "transform": {"translate": [0, 0, 62]}},
      {"name": "key.prt.3", "ref": "key"},
      {"name": "bearing_pair.asm.4", "ref": "bearing_pair"}
    ]},
    "bearing_pair": {"instances": [
      {"name": "bearing.prt.1", "ref": "bearing", "transform": {"translate": [0, 0, 10]}},
      {"name": "bearing.prt.1", "ref": "bearing", "transform": {"translate": [0, 0, 140]}}
    ]}
  },
  "top": ["gearbox"]
}
