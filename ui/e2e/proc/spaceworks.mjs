// Prints the works of a space as the stand-in's service holds them, "id:version" each:
// node spaceworks.mjs ORIGIN SPACE_ID
const [origin, spaceId] = process.argv.slice(2);
const state = await (await fetch(`${origin}/_standin/state`)).json();
const space = state.spaces.find((s) => s.id === spaceId);
if (!space) throw new Error(`no space ${spaceId}`);
console.log(space.works.map((w) => `${w.id}:${w.version}`).join(" "));
